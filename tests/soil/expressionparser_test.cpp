/*
 * Pins down the expression evaluator through the text it returns: "Ans = " with the formatted
 * value, or "Error: " with a message and a column. Tables of cases run through one checker that
 * makes a new parser per case, so variables pass only from a case's setup to its expression. The
 * other tests keep one parser or list over several calls, because they look at what stays behind:
 * stored assignments, the last answer and the order of the variables.
 */
#include "soil/expressionparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Each case runs on a fresh evaluator after the setup expressions.
struct Case
{
    const char* name;
    std::vector<const char*> setup;
    const char* expression;
    const char* answer;
};

// A failed ASSERT in here leaves only this function, so the calling loop goes on with the next
// case, and the trace names the case that failed.
void Check(const Case& c)
{
    SCOPED_TRACE(c.name);
    ExpressionParser parser;
    for (const char* s : c.setup)
    {
        ASSERT_STRNE(std::string(parser.Evaluate(s)).substr(0, 5).c_str(), "Error") << s;
    }
    // Text is compared rather than a number, so the formatting counts too: 150.2, inf and nan have
    // to come out exactly so.
    EXPECT_STREQ(parser.Evaluate(c.expression), c.answer) << c.expression;
}

TEST(ExpressionParser, ValuesFollowPrecedenceAndAssociativity)
{
    // Many rows are chosen so that another grouping would give another number. 10-4-3 is 3 from
    // the left but 9 from the right; 2^3^2 is 8^2 = 64, not 2^9 = 512. The sign comes before the
    // power, (-2)^2 = 4, but after the factorial, -(3!) = -6. Shift counts wrap modulo 32, so 33
    // and -31 both shift by 1. % cuts both sides to integers first: 7.9 % 3.5 is 7 % 3 = 1.
    const std::vector<Case> cases = {
        {"sum before product", {}, "1+2*3", "Ans = 7"},
        {"parentheses", {}, "(1+2)*3", "Ans = 9"},
        {"minus is left-associative", {}, "10-4-3", "Ans = 3"},
        {"division is left-associative", {}, "8/4/2", "Ans = 1"},
        {"power is left-associative", {}, "2^3^2", "Ans = 64"},
        {"leading minus binds tighter than power", {}, "-2^2", "Ans = 4"},
        {"minus after an operator", {}, "2*-3", "Ans = -6"},
        {"comparisons chain left to right", {}, "1<2<3", "Ans = 1"},
        {"comparison below sum", {}, "1+1=2", "Ans = 1"},
        {"not equal", {}, "1<>1", "Ans = 0"},
        {"less or equal, greater or equal", {}, "(2<=2)+(1>=2)", "Ans = 1"},
        {"bitwise and below comparison", {}, "6&3", "Ans = 2"},
        {"bitwise or", {}, "4|1", "Ans = 5"},
        {"xor at product level", {}, "5 || 3", "Ans = 6"},
        {"shift left wraps the count", {}, "1 << 33", "Ans = 2"},
        {"shift right is arithmetic", {}, "-8 >> 1", "Ans = -4"},
        {"negative shift count wraps into 0..31", {}, "1 << -31", "Ans = 2"},
        {"remainder", {}, "7 % 3", "Ans = 1"},
        {"remainder takes the sign of a", {}, "-7 % 3", "Ans = -1"},
        {"integer part truncates", {}, "7.9 % 3.5", "Ans = 1"},
        {"factorial", {}, "5!", "Ans = 120"},
        {"zero factorial", {}, "0!", "Ans = 1"},
        {"factorial before the sign", {}, "-3!", "Ans = -6"},
        {"factorial function", {}, "factorial(4)", "Ans = 24"},
        {"functions", {}, "sin(0) + cos(0)", "Ans = 1"},
        {"nested functions", {}, "sqrt(abs(-16))", "Ans = 4"},
        {"logarithms", {}, "log(exp(2)) + log10(1000)", "Ans = 5"},
        {"sign", {}, "sign(-2)+sign(0)+sign(3)", "Ans = 0"},
        {"inverse trigonometry", {}, "atan(1)*4 - pi", "Ans = 0"},
        {"constants any case", {}, "Euler - EULER", "Ans = 0"},
        {"number with exponent", {}, "1.5e2 + 2E-1", "Ans = 150.2"},
        {"longest valid prefix", {}, "1.2.3", "Ans = 1.2"},
        {"lone dot", {}, ".", "Ans = 0"},
        {"assignment", {}, "x = 2", "Ans = 2"},
        {"names are not case-sensitive", {"x = 2"}, "X*3", "Ans = 6"},
        {"Ans holds the last value", {"x = 2", "X*3"}, "Ans", "Ans = 6"},
        {"A=B=2 assigns a comparison", {"B=2", "A=B=2"}, "A", "Ans = 1"},
        {"long names stay apart",
         {"abcdefghijklmnopqrstuvwxyzabcdX = 1", "abcdefghijklmnopqrstuvwxyzabcdY = 2"},
         "abcdefghijklmnopqrstuvwxyzabcdX",
         "Ans = 1"},
        {"division by zero", {}, "1/0", "Ans = inf"},
        {"zero by zero", {}, "0/0", "Ans = nan"},
        {"square root of a negative", {}, "sqrt(-1)", "Ans = nan"},
        {"remainder by zero", {}, "5 % 0", "Ans = nan"},
        {"remainder of the smallest integer by -1", {}, "-2147483648 % -1", "Ans = 0"},
        {"integer operator on infinity", {}, "(1/0) & 1", "Ans = nan"},
        {"integer operator beyond 32 bits", {}, "4294967296 | 0", "Ans = nan"},
        {"integer operator on NaN", {}, "(0/0) << 1", "Ans = nan"},
        {"factorial beyond a double", {}, "171!", "Ans = inf"},
        {"factorial of a huge integer answers at once", {}, "2000000000!", "Ans = inf"},
        {"factorial of a negative integer", {}, "(-3)!", "Ans = nan"},
    };
    for (const Case& c : cases)
    {
        Check(c);
    }
}

TEST(ExpressionParser, ErrorsGiveTheirTextAndColumn)
{
    // Columns count from 1 and depend on when the error is noticed. In "3 4" it is the 4 itself,
    // at column 3. foo(1) and factorial(2.5) are reported one past their 6 and 14 characters,
    // because the argument is read first. The postfix 2.5! carries column -1, so a column is not
    // always a position in the text.
    const std::vector<Case> cases = {
        {"two values", {}, "3 4", "Error: Unexpected part: 4 (col 3)"},
        {"parenthesis missing", {}, "2*(3+4", "Error: Parentesis ) missing (col 7)"},
        {"empty", {}, "", "Error: Empty expression (col 1)"},
        {"blank", {}, "   ", "Error: Empty expression (col 4)"},
        {"invalid character", {}, "3 # 4", "Error: Syntax error in part: # 4 (col 3)"},
        {"unknown function after its argument",
         {},
         "foo(1)",
         "Error: Unknown function foo (col 7)"},
        {"factorial of a fraction",
         {},
         "2.5!",
         "Error: Integer value expected in function factorial (col -1)"},
        {"factorial function of a fraction",
         {},
         "factorial(2.5)",
         "Error: Integer value expected in function factorial (col 15)"},
        {"unknown variable", {}, "q", "Error: Unknown variable q (col 1)"},
        {"unknown operator", {}, "2 *! 3", "Error: Unknown operator *! (col 3)"},
        {"operator at the end", {}, "2+", "Error: Unexpected end of expression (col 3)"},
        {"value expected", {}, "2*)", "Error: Value expected (col 3)"},
        {"double minus", {}, "--1", "Error: Value expected (col 2)"},
    };
    for (const Case& c : cases)
    {
        Check(c);
    }
}

TEST(ExpressionParser, ExactlyTheLongestExpressionIsEvaluated)
{
    ExpressionParser parser;
    // 1 + 252 + 2 characters make 255; the blanks add length without changing the value, so one
    // more blank tests the limit alone.
    const std::string longest = "1" + std::string(252, ' ') + "+1";
    ASSERT_EQ(longest.size(), ExpressionParser::kMaxExpressionLength);
    EXPECT_STREQ(parser.Evaluate(longest), "Ans = 2");
    EXPECT_STREQ(parser.Evaluate(longest + " "),
                 "Error: Too long expression, maximum number of characters exceeded (col 256)");
    // The longest error text: the whole expression echoed after the message.
    const std::string junk = "#" + std::string(254, 'x');
    // With 255 characters the length check lets it pass, so the message and the full echo have to
    // fit into the result together.
    EXPECT_EQ(std::string(parser.Evaluate(junk)),
              "Error: Syntax error in part: " + junk + " (col 1)");
}

TEST(ExpressionParser, AssignmentsBeforeAnErrorStayAndErrorsSetNoAnswer)
{
    VariableList list;
    ExpressionParser parser(&list);
    EXPECT_STREQ(parser.Evaluate("a=3"), "Ans = 3");
    // The error comes after the assignment's value is stored.
    EXPECT_STREQ(parser.Evaluate("b=a*2 4"), "Error: Unexpected part: 4 (col 7)");
    double value = 0.0;
    ASSERT_TRUE(list.GetVariable("B", value));
    EXPECT_EQ(value, 6.0);
    ASSERT_TRUE(list.GetVariable("ans", value));
    EXPECT_EQ(value, 3.0);
    // The two records of an answer differ after an error: Ans in the list still holds 3 from the
    // first call, while GetAnswer gives 0.
    EXPECT_EQ(parser.GetAnswer(), 0.0);
}

// The names a formula reads and assigns, as the evaluator tokenises it: a caller checks that
// every name read is defined before any formula runs.
TEST(ExpressionParser, NamesOfAFormulaAreThoseTheEvaluatorReads)
{
    struct NamesCase
    {
        std::string expression;
        bool readable;
        const char* assigned;
        std::vector<std::string> read;
    };
    // Names come back in upper case, in order of first reading and once each: p*x + P gives P, X.
    // Functions and the constants pi and euler are left out, but Ans is listed like a variable. An
    // unreadable expression, whether by syntax or by its 256 characters, gives no names, even
    // where "X=" came first.
    const NamesCase kCases[] = {
        {"V=(exp(-Z*Q)*(X-Y)+Y)*R/60", true, "V", {"Z", "Q", "X", "Y", "R"}},
        {"w = p*x + P", true, "W", {"P", "X"}},
        // "=" after a variable assigns; "==" is one operator token and "A" is read.
        {"A==B", true, "", {"A", "B"}},
        {"A=B=2", true, "A", {"B"}},
        {"t=t+1", true, "T", {"T"}},
        {"sin(Pi)*euler + Ans", true, "", {"ANS"}},
        {"log10(K_2)", true, "", {"K_2"}},
        {"X=3 # 4", false, "", {}},
        {std::string(256, '1'), false, "", {}},
    };
    ExpressionParser parser;
    for (const NamesCase& c : kCases)
    {
        SCOPED_TRACE(c.expression);
        ExpressionParser::Names names;
        EXPECT_EQ(parser.NamesOf(c.expression, names), c.readable);
        EXPECT_EQ(names.assigned, c.assigned);
        EXPECT_EQ(names.read, c.read);
    }
    // Nothing is evaluated: no variable is set.
    EXPECT_EQ(parser.Variables().Count(), 0);
}

TEST(ExpressionParser, VariableListKeepsOrderAndTheLatestSpelling)
{
    VariableList list;
    list.SetVariable("alpha", 1.0);
    list.SetVariable("beta", 2.0);
    list.SetVariable("gamma", 3.0);
    // The same name in another case replaces the value in place, so the count stays 3 and the
    // index 0.
    list.SetVariable("ALPHA", 4.0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.VariableIndex("Alpha"), 0);
    double value = 0.0;
    EXPECT_TRUE(list.GetVariableByIndex(0, value));
    EXPECT_EQ(value, 4.0);
    EXPECT_FALSE(list.GetVariableByIndex(3, value));
    EXPECT_FALSE(list.GetVariableByIndex(-1, value));
    // The last variable moves into the deleted one's place.
    EXPECT_TRUE(list.DeleteVariable("ALPHA"));
    // alpha, beta, gamma becomes gamma, beta: an index kept from before a deletion may name
    // another variable afterwards.
    EXPECT_EQ(list.VariableIndex("gamma"), 0);
    EXPECT_EQ(list.VariableIndex("beta"), 1);
    EXPECT_FALSE(list.VariableExists("alpha"));
    EXPECT_FALSE(list.DeleteVariable("alpha"));
    // A value that no variable holds here, to show that a failed lookup leaves the output as it
    // was.
    value = -1.0;
    EXPECT_FALSE(list.GetVariable("alpha", value));
    EXPECT_EQ(value, -1.0);
    list.ClearVariables();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.VariableExists("beta"));
}

}  // namespace
