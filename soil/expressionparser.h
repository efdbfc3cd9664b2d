#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One variable of a formula: its name as last written and its value.
struct ParserVariable
{
    std::string name;
    double value = 0.0;
};

// The variables a caller shares with its evaluator, in insertion order. Names are compared
// without regard to case and kept whole, so that two long names never merge into one.
class VariableList
{
public:
    // Overwrites the variable of that name (any case), taking the name as now written, or
    // appends it. Always true.
    bool SetVariable(std::string_view name, double value);
    // False, value untouched, when the variable is not defined.
    bool GetVariable(std::string_view name, double& value) const;
    bool VariableExists(std::string_view name) const;
    // 0-based index, or -1.
    int VariableIndex(std::string_view name) const;
    bool GetVariableByIndex(int index, double& value) const;
    // Moves the last variable into the deleted one's place; false when absent.
    bool DeleteVariable(std::string_view name);
    // Empties the list; the storage is kept for the next cell.
    void ClearVariables();
    int Count() const { return count_; }

private:
    // Entries beyond count_ are kept for reuse, so that refilling the list does not allocate.
    std::vector<ParserVariable> variables_;
    int count_ = 0;
};

// Evaluates one infix formula at a time by recursive descent, computing as it parses: numbers,
// variables, the constants PI and EULER, the functions ABS, EXP, SIGN, SQRT, LOG, LOG10, SIN,
// COS, TAN, ASIN, ACOS, ATAN, FACTORIAL, and the operators (loosest first) & | << >>, = <> < > <=
// >=, + -, * / % ||, ^, a leading - and a postfix !. A formula may begin with an assignment
// "name=". Every answer is a text, "Ans = %g" or "Error: message (col n)"; errors never leave
// the evaluator. Floating-point faults are no errors: they answer "Ans = inf" or "Ans = nan".
// Operators on integer parts answer nan where an operand has no 32-bit integer part, and so
// does a remainder by 0. Not shared between threads.
class ExpressionParser
{
public:
    static constexpr std::size_t kMaxExpressionLength = 255;

    // list: the caller's variables, or null for a list of the evaluator's own.
    explicit ExpressionParser(VariableList* list = nullptr);

    // The answer text, valid until the next call. On success the variable "Ans" holds the value.
    const char* Evaluate(std::string_view expression);
    // The value of the last successful evaluation (0 after an error).
    double GetAnswer() const { return answer_; }

    bool SetVariable(std::string_view name, double value)
    {
        return variables_->SetVariable(name, value);
    }
    bool GetVariable(std::string_view name, double& value) const
    {
        return variables_->GetVariable(name, value);
    }
    void ClearVariables() { variables_->ClearVariables(); }
    VariableList& Variables() { return *variables_; }

    // The names an expression reads and the one it assigns, from the tokens Evaluate takes,
    // without computing anything: in upper case, each read name once in order of appearance, the
    // constants PI and EULER left out. False for an expression Evaluate refuses before it reads a
    // name (too long, a character of no token); the names then stay empty.
    struct Names
    {
        std::string assigned;  // empty when the expression assigns no variable
        std::vector<std::string> read;
    };
    bool NamesOf(std::string_view expression, Names& names);

    // The evaluator's exception; caught in Evaluate.
    struct Error
    {
        int column = 0;
        int code = 0;
        char message[kMaxExpressionLength + 64] = {};
    };

private:
    enum TokenKind
    {
        kNone = -1,
        kDelimiter = 0,
        kNumber = 1,
        kVariable = 2,
        kFunction = 3,
        kInvalid = 4,
    };

    void GetToken();
    [[noreturn]] void Raise(int code, std::string_view text = {}, int column = 0,
                            bool atColumn = false) const;
    int Column() const;
    bool TokenIs(const char* text) const;

    double ParseAssignment();
    double ParseBitwise();
    double ParseComparison();
    double ParseSum();
    double ParseProduct();
    double ParsePower();
    double ParseUnary();
    double ParseFunction();
    double ParseOperand();

    double EvalOperator(int id, double a, double b) const;
    double EvalVariable(std::string_view name) const;
    double EvalFunction(std::string_view name, double x) const;
    // column: where a non-integer argument is reported.
    double Factorial(double x, int column) const;

    std::unique_ptr<VariableList> ownList_;
    VariableList* variables_ = nullptr;

    char expression_[kMaxExpressionLength + 1] = {};
    std::size_t length_ = 0;
    std::size_t position_ = 0;    // where the next token starts
    std::size_t tokenStart_ = 0;  // where the current token starts
    // The current token. No token is longer than the expression, so nothing is cut.
    char token_[kMaxExpressionLength + 1] = {};
    int tokenKind_ = kNone;
    double answer_ = 0.0;
    // "Error: " with the longest message (a text of the whole expression) and its column fits.
    char answerText_[2 * kMaxExpressionLength + 128] = {};
};
