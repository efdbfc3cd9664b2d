/*
 * Evaluates arithmetic expressions given as text, reading and storing named values in a variable
 * list whose names ignore case. Evaluate copies the text into a buffer, GetToken cuts one token at
 * a time from it, and a chain of parse methods, one per precedence level, computes the value
 * directly without building a tree. Each parse method starts on the first token of its part and
 * leaves the first token it did not use as the current one. Errors are thrown by Raise and turned
 * into the answer text in Evaluate. Buffer, position and current token are members shared by these
 * steps, so one parser handles one expression at a time.
 */
#include "soil/expressionparser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Beyond 170! a double holds no factorial: the answer is infinite without counting there.
constexpr double kLargestFactorial = 170.0;

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (Upper(a[i]) != Upper(b[i]))
        {
            return false;
        }
    }
    return true;
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The minus sign is left out on purpose of the scan: GetToken makes it a token of its own, so
// "2*-3" splits into "*" and "-". The test for '\0' is needed because strchr also finds the
// terminator of its string.
bool IsOperatorChar(char c)
{
    return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr;
}

// The integer part as a 32-bit integer; false where there is none (inf, NaN, beyond 32 bits).
bool IntegerPart(double x, std::int32_t& value)
{
    // The cut is towards zero, so -2.7 gives -2. The range test is negated so that a NaN, which
    // fails every ordered comparison, is rejected before the cast, which would be undefined for
    // it.
    const double t = std::trunc(x);
    if (!(t >= static_cast<double>(INT32_MIN) && t <= static_cast<double>(INT32_MAX)))
    {
        return false;
    }
    value = static_cast<std::int32_t>(t);
    return true;
}

// The position in the array is the operator's id. The parse methods select their operators by
// ranges of these ids and EvalOperator switches on them, so inserting or reordering an entry means
// changing all of those places. Other tokens, such as ")" or the empty end token, give -1.
int OperatorId(const char* text)
{
    static constexpr const char* kOperators[] = {"&",  "|", "<<", ">>", "=", "<>", "<",  ">", "<=",
                                                 ">=", "+", "-",  "*",  "/", "%",  "||", "^", "!"};
    for (int id = 0; id < static_cast<int>(std::size(kOperators)); ++id)
    {
        if (std::strcmp(text, kOperators[id]) == 0)
        {
            return id;
        }
    }
    return -1;
}

// Messages that end in a blank are completed by Raise with the offending piece of text.
const char* MessageOf(int code)
{
    switch (code)
    {
        case 1:
            return "Syntax error in part: ";
        case 2:
            return "Syntax error";
        case 3:
            return "Parentesis ) missing";
        case 4:
            return "Empty expression";
        case 5:
            return "Unexpected part: ";
        case 6:
            return "Unexpected end of expression";
        case 7:
            return "Value expected";
        case 101:
            return "Unknown operator ";
        case 102:
            return "Unknown function ";
        case 103:
            return "Unknown variable ";
        case 200:
            return "Too long expression, maximum number of characters exceeded";
        case 300:
            return "Defining variable failed";
        case 400:
            return "Integer value expected in function ";
        default:
            return "Unknown error";
    }
}

}  // namespace

// An existing variable is overwritten and takes the new spelling of its name. Only the first
// count_ slots are live; a slot left behind by DeleteVariable or ClearVariables is reused before
// the vector grows.
bool VariableList::SetVariable(std::string_view name, double value)
{
    const int index = VariableIndex(name);
    if (index >= 0)
    {
        variables_[static_cast<std::size_t>(index)].name.assign(name);
        variables_[static_cast<std::size_t>(index)].value = value;
        return true;
    }
    if (static_cast<std::size_t>(count_) == variables_.size())
    {
        variables_.emplace_back();
    }
    variables_[static_cast<std::size_t>(count_)].name.assign(name);
    variables_[static_cast<std::size_t>(count_)].value = value;
    ++count_;
    return true;
}

// Leaves value untouched when the name is not found.
bool VariableList::GetVariable(std::string_view name, double& value) const
{
    const int index = VariableIndex(name);
    if (index < 0)
    {
        return false;
    }
    value = variables_[static_cast<std::size_t>(index)].value;
    return true;
}

bool VariableList::VariableExists(std::string_view name) const
{
    return VariableIndex(name) >= 0;
}

int VariableList::VariableIndex(std::string_view name) const
{
    for (int i = 0; i < count_; ++i)
    {
        if (SameName(variables_[static_cast<std::size_t>(i)].name, name))
        {
            return i;
        }
    }
    return -1;
}

bool VariableList::GetVariableByIndex(int index, double& value) const
{
    if (index < 0 || index >= count_)
    {
        return false;
    }
    value = variables_[static_cast<std::size_t>(index)].value;
    return true;
}

bool VariableList::DeleteVariable(std::string_view name)
{
    const int index = VariableIndex(name);
    if (index < 0)
    {
        return false;
    }
    // The last live variable takes the freed place, so its index changes: deleting index 0 of
    // three moves index 2 to 0. Indexes obtained before a deletion must not be used after it.
    std::swap(variables_[static_cast<std::size_t>(index)],
              variables_[static_cast<std::size_t>(count_ - 1)]);
    --count_;
    return true;
}

void VariableList::ClearVariables()
{
    // The slots stay allocated for reuse; lowering the count alone hides them from every lookup.
    count_ = 0;
}

// A list passed in is only pointed to and must outlive the parser; with a null pointer the parser
// creates and owns a private one.
ExpressionParser::ExpressionParser(VariableList* list)
{
    if (list == nullptr)
    {
        ownList_ = std::make_unique<VariableList>();
        list = ownList_.get();
    }
    variables_ = list;
}

// Returns the parser's own text buffer, which the next call overwrites. Both results and syntax
// errors come back as text; other exceptions, such as a failed allocation, pass through.
const char* ExpressionParser::Evaluate(std::string_view expression)
{
    try
    {
        if (expression.size() > kMaxExpressionLength)
        {
            // The first character beyond the limit.
            Raise(200, {}, static_cast<int>(kMaxExpressionLength) + 1, true);
        }
        // The view need not be terminated, so the scan works on a terminated copy. The length
        // check above keeps the copy and its terminator inside the buffer.
        std::memcpy(expression_, expression.data(), expression.size());
        expression_[expression.size()] = '\0';
        // A terminator inside the text ends the expression there.
        length_ = std::strlen(expression_);
        position_ = 0;
        answer_ = 0.0;
        GetToken();
        if (tokenKind_ == kDelimiter && token_[0] == '\0')
        {
            Raise(4);
        }
        const double value = ParseAssignment();
        answer_ = value;
        // A complete expression must end at the end token. In "2 3" the leftover 3 is an
        // unexpected part, while in "2)" the leftover delimiter is reported as an unknown
        // operator.
        if (tokenKind_ != kDelimiter)
        {
            Raise(5, token_);
        }
        if (token_[0] != '\0')
        {
            Raise(101, token_);
        }
        // Stored only once the whole text has been accepted; the next expression can then read the
        // result as Ans.
        variables_->SetVariable("Ans", value);
        // Every NaN answers "nan": the sign bit of a NaN depends on the operation that made it.
        if (std::isnan(value))
        {
            std::snprintf(answerText_, sizeof answerText_, "Ans = nan");
        }
        else
        {
            std::snprintf(answerText_, sizeof answerText_, "Ans = %g", value);
        }
    }
    catch (const Error& e)
    {
        // A failed expression answers 0, just like one whose value is 0; the text tells the two
        // apart.
        answer_ = 0.0;
        std::snprintf(answerText_, sizeof answerText_, "Error: %s (col %i)", e.message, e.column);
    }
    return answerText_;
}

// Only cuts the text into tokens and evaluates nothing, so unknown variables are no error and true
// does not mean that the syntax is valid. It overwrites the expression buffer and token state that
// Evaluate uses. For "y = a*PI + A" it gives Y as assigned and A, once, as read. On false, names
// is left empty.
bool ExpressionParser::NamesOf(std::string_view expression, Names& names)
{
    names = Names{};
    if (expression.size() > kMaxExpressionLength)
    {
        return false;
    }
    std::memcpy(expression_, expression.data(), expression.size());
    expression_[expression.size()] = '\0';
    length_ = std::strlen(expression_);
    position_ = 0;
    struct Token
    {
        std::string text;
        int kind;
    };
    std::vector<Token> tokens;
    try
    {
        for (GetToken(); !(tokenKind_ == kDelimiter && token_[0] == '\0'); GetToken())
        {
            tokens.push_back({token_, tokenKind_});
        }
    }
    catch (const Error&)
    {
        return false;
    }
    const auto upper = [](std::string name)
    {
        for (char& c : name)
        {
            c = Upper(c);
        }
        return name;
    };
    // As Evaluate: an assignment is a variable followed by the token "=".
    std::size_t first = 0;
    if (tokens.size() >= 2 && tokens[0].kind == kVariable && tokens[1].text == "=")
    {
        names.assigned = upper(tokens[0].text);
        first = 2;
    }
    for (std::size_t i = first; i < tokens.size(); ++i)
    {
        if (tokens[i].kind != kVariable)
        {
            continue;
        }
        const std::string name = upper(tokens[i].text);
        // The constants are not variables to supply, as EvalVariable resolves them before it asks
        // the list.
        if (name != "PI" && name != "EULER" &&
            std::find(names.read.begin(), names.read.end(), name) == names.read.end())
        {
            names.read.push_back(name);
        }
    }
    return true;
}

// Throws on every path, so callers need no return after it. The text is printed with an explicit
// length because a string_view need not be terminated, and a message too long for the buffer is
// cut.
void ExpressionParser::Raise(int code, std::string_view text, int column, bool atColumn) const
{
    Error e;
    e.code = code;
    e.column = atColumn ? column : Column();
    std::snprintf(e.message, sizeof e.message, "%s%.*s", MessageOf(code),
                  static_cast<int>(text.size()), text.data());
    throw e;
}

int ExpressionParser::Column() const
{
    return static_cast<int>(tokenStart_) + 1;
}

bool ExpressionParser::TokenIs(const char* text) const
{
    return tokenKind_ == kDelimiter && std::strcmp(token_, text) == 0;
}

// Reads the token at position_ and moves past it. At the end of the text the token is an empty
// delimiter and the position stays put, so further calls keep returning the end.
void ExpressionParser::GetToken()
{
    tokenKind_ = kNone;
    token_[0] = '\0';
    while (expression_[position_] == ' ' || expression_[position_] == '\t')
    {
        ++position_;
    }
    tokenStart_ = position_;
    const char* e = expression_;
    std::size_t p = position_;
    const char c = e[p];
    if (c == '\0')
    {
        tokenKind_ = kDelimiter;
        return;
    }
    if (c == '(' || c == ')' || c == '-')
    {
        ++p;
        tokenKind_ = kDelimiter;
    }
    else if (IsOperatorChar(c))
    {
        // A run of operator characters forms one token, which is how "<>" or ">=" stay whole.
        while (IsOperatorChar(e[p]))
        {
            ++p;
        }
        tokenKind_ = kDelimiter;
    }
    else if (IsDigit(c) || c == '.')
    {
        while (IsDigit(e[p]) || e[p] == '.')
        {
            ++p;
        }
        if (e[p] == 'E' || e[p] == 'e')
        {
            ++p;
            // The exponent's sign belongs to the number: without this step "1e-3" would break up
            // at the minus.
            if (e[p] == '+' || e[p] == '-')
            {
                ++p;
            }
            while (IsDigit(e[p]))
            {
                ++p;
            }
        }
        tokenKind_ = kNumber;
    }
    else if (IsLetter(c) || c == '_')
    {
        while (IsLetter(e[p]) || IsDigit(e[p]) || e[p] == '_')
        {
            ++p;
        }
        // A name followed by "(" is a function, even with blanks between, as in "sin (x)". Only
        // next looks ahead; the token itself ends at p.
        std::size_t next = p;
        while (e[next] == ' ' || e[next] == '\t')
        {
            ++next;
        }
        tokenKind_ = e[next] == '(' ? kFunction : kVariable;
    }
    else
    {
        tokenKind_ = kInvalid;
        Raise(1, std::string_view(e + position_, length_ - position_));
    }
    std::memcpy(token_, e + position_, p - position_);
    token_[p - position_] = '\0';
    position_ = p;
}

// Telling "x = 2" from "x + 2" takes one token more than the current one, so the method reads
// ahead and goes back if no "=" follows. The name is copied first because GetToken overwrites
// token_.
double ExpressionParser::ParseAssignment()
{
    if (tokenKind_ == kVariable)
    {
        const std::size_t savedPosition = position_;
        const std::size_t savedStart = tokenStart_;
        char name[kMaxExpressionLength + 1];
        std::strcpy(name, token_);
        GetToken();
        if (TokenIs("="))
        {
            GetToken();
            // The right side starts below assignment level, where "=" compares: "a = b = 2" stores
            // 1 in a if b is 2, otherwise 0.
            const double value = ParseBitwise();
            if (!variables_->SetVariable(name, value))
            {
                Raise(300);
            }
            return value;
        }
        // Not an assignment: parse again from the variable.
        position_ = savedPosition;
        tokenStart_ = savedStart;
        std::strcpy(token_, name);
        tokenKind_ = kVariable;
    }
    return ParseBitwise();
}

// The loosest level: & | << >> share one precedence and run from left to right, unlike in C. "6 |
// 1 & 1" is (6 | 1) & 1 = 1.
double ExpressionParser::ParseBitwise()
{
    double value = ParseComparison();
    for (int id = OperatorId(token_); tokenKind_ == kDelimiter && id >= 0 && id <= 3;
         id = OperatorId(token_))
    {
        GetToken();
        value = EvalOperator(id, value, ParseComparison());
    }
    return value;
}

// Comparisons yield 1 or 0 and chain from the left, so "3 > 2 > 1" is 1 > 1 = 0.
double ExpressionParser::ParseComparison()
{
    double value = ParseSum();
    for (int id = OperatorId(token_); tokenKind_ == kDelimiter && id >= 4 && id <= 9;
         id = OperatorId(token_))
    {
        GetToken();
        value = EvalOperator(id, value, ParseSum());
    }
    return value;
}

double ExpressionParser::ParseSum()
{
    double value = ParseProduct();
    for (int id = OperatorId(token_); tokenKind_ == kDelimiter && (id == 10 || id == 11);
         id = OperatorId(token_))
    {
        GetToken();
        value = EvalOperator(id, value, ParseProduct());
    }
    return value;
}

// Besides * / and %, this level holds "||", which is a bitwise exclusive or here: "2 * 3 || 1" is
// 6 xor 1 = 7.
double ExpressionParser::ParseProduct()
{
    double value = ParsePower();
    for (int id = OperatorId(token_); tokenKind_ == kDelimiter && id >= 12 && id <= 15;
         id = OperatorId(token_))
    {
        GetToken();
        value = EvalOperator(id, value, ParsePower());
    }
    return value;
}

// Powers group from the left: "2^3^2" is 8^2 = 64, not 2^9. Taking the exponent from ParseUnary
// allows "2^-1".
double ExpressionParser::ParsePower()
{
    double value = ParseUnary();
    while (TokenIs("^"))
    {
        GetToken();
        value = EvalOperator(16, value, ParseUnary());
    }
    return value;
}

// Accepts a single leading minus; a second one reaches ParseOperand and raises "Value expected".
double ExpressionParser::ParseUnary()
{
    bool negative = false;
    if (TokenIs("-"))
    {
        negative = true;
        GetToken();
    }
    double value = tokenKind_ == kFunction ? ParseFunction() : ParseOperand();
    while (TokenIs("!"))
    {
        value = Factorial(value, -1);
        GetToken();
    }
    // The sign applies to the factorial, as in -3! = -(3!); -2^2 is still (-2)^2.
    return negative ? -value : value;
}

double ExpressionParser::ParseFunction()
{
    char name[kMaxExpressionLength + 1];
    std::strcpy(name, token_);
    GetToken();
    // GetToken calls a name a function only before "(", so this operand is the parenthesised
    // argument and nothing after it: "sin(x)^2" squares the sine. The argument is evaluated before
    // the name is checked, so an error inside it is reported first.
    const double argument = ParseOperand();
    return EvalFunction(name, argument);
}

double ExpressionParser::ParseOperand()
{
    if (TokenIs("("))
    {
        GetToken();
        // Parentheses restart at the loosest level but not at assignment, so "(a = 2)" compares.
        const double value = ParseBitwise();
        if (!TokenIs(")"))
        {
            Raise(3);
        }
        GetToken();
        return value;
    }
    if (tokenKind_ == kNumber)
    {
        // The longest valid prefix: "1.2.3" is 1.2, "." is 0.
        const double value = std::strtod(token_, nullptr);
        GetToken();
        return value;
    }
    if (tokenKind_ == kVariable)
    {
        // Evaluated before the next token is read, so that an unknown variable is reported at its
        // own column.
        const double value = EvalVariable(token_);
        GetToken();
        return value;
    }
    if (tokenKind_ == kDelimiter && token_[0] == '\0')
    {
        // Separates text that stops too early, as in "2*", from a token that cannot start a value,
        // as in "2*)".
        Raise(6);
    }
    Raise(7);
}

double ExpressionParser::EvalOperator(int id, double a, double b) const
{
    // These operators work on 32-bit integer parts: 7.9 % 4.2 is 7 % 4 = 3. An operand without
    // such a part makes the result NaN instead of raising an error.
    if (id <= 3 || id == 14 || id == 15)
    {
        std::int32_t i = 0;
        std::int32_t j = 0;
        if (!IntegerPart(a, i) || !IntegerPart(b, j))
        {
            return kNaN;
        }
        // Shifts and the left shift's overflow on unsigned bits; the count wraps into 0..31.
        const unsigned shift = static_cast<unsigned>(((j % 32) + 32) % 32);
        switch (id)
        {
            case 0:
                return i & j;
            case 1:
                return i | j;
            case 2:
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) << shift);
            case 3:
                // The sign is kept: -8 >> 1 is -4.
                return i >> shift;
            case 14:
                // An integer remainder by zero is undefined in C++, so it is answered with NaN
                // here; the floating-point division below needs no such test and gives inf or NaN.
                if (j == 0)
                {
                    return kNaN;
                }
                // INT32_MIN % -1 overflows in hardware; the remainder is 0.
                return j == -1 ? 0.0 : i % j;
            default:
                return i ^ j;
        }
    }
    switch (id)
    {
        case 4:
            return a == b ? 1.0 : 0.0;
        case 5:
            return a != b ? 1.0 : 0.0;
        case 6:
            return a < b ? 1.0 : 0.0;
        case 7:
            return a > b ? 1.0 : 0.0;
        case 8:
            return a <= b ? 1.0 : 0.0;
        case 9:
            return a >= b ? 1.0 : 0.0;
        case 10:
            return a + b;
        case 11:
            return a - b;
        case 12:
            return a * b;
        case 13:
            return a / b;
        case 16:
            return std::pow(a, b);
        case 17:
            return Factorial(a, -1);
        default:
            return kNaN;
    }
}

double ExpressionParser::EvalVariable(std::string_view name) const
{
    // The constants come before the list, so a variable stored under the name PI or Euler does not
    // replace them.
    if (SameName(name, "EULER"))
    {
        return kEuler;
    }
    if (SameName(name, "PI"))
    {
        return kPi;
    }
    double value = 0.0;
    if (variables_->GetVariable(name, value))
    {
        return value;
    }
    Raise(103, name);
}

// Arguments outside a function's domain raise no error: sqrt(-1) gives NaN. LOG is the natural
// logarithm and angles are in radians.
double ExpressionParser::EvalFunction(std::string_view name, double x) const
{
    if (SameName(name, "ABS"))
    {
        return std::fabs(x);
    }
    if (SameName(name, "EXP"))
    {
        return std::exp(x);
    }
    if (SameName(name, "SIGN"))
    {
        return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
    }
    if (SameName(name, "SQRT"))
    {
        return std::sqrt(x);
    }
    if (SameName(name, "LOG"))
    {
        return std::log(x);
    }
    if (SameName(name, "LOG10"))
    {
        return std::log10(x);
    }
    if (SameName(name, "SIN"))
    {
        return std::sin(x);
    }
    if (SameName(name, "COS"))
    {
        return std::cos(x);
    }
    if (SameName(name, "TAN"))
    {
        return std::tan(x);
    }
    if (SameName(name, "ASIN"))
    {
        return std::asin(x);
    }
    if (SameName(name, "ACOS"))
    {
        return std::acos(x);
    }
    if (SameName(name, "ATAN"))
    {
        return std::atan(x);
    }
    if (SameName(name, "FACTORIAL"))
    {
        return Factorial(x, Column());
    }
    Raise(102, name);
}

double ExpressionParser::Factorial(double x, int column) const
{
    // Negated so that NaN is refused along with fractions; infinity passes and is answered by the
    // limit below.
    if (!(x == std::trunc(x)))
    {
        Raise(400, "factorial", column, true);
    }
    // The factorial of a negative integer is not defined.
    if (x < 0.0)
    {
        return kNaN;
    }
    if (x > kLargestFactorial)
    {
        return std::numeric_limits<double>::infinity();
    }
    // 0 and 1 skip the loop and give 1; 4 gives 4 * 3 * 2 = 24.
    double value = 1.0;
    for (double k = x; k >= 2.0; k -= 1.0)
    {
        value *= k;
    }
    return value;
}
