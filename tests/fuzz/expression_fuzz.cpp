// libFuzzer target of the formula evaluator: every input, cut into expressions at new lines,
// answers "Ans = " or "Error: " in bounded time, with no sanitizer report, and the variables it
// assigns stay readable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "soil/expressionparser.h"

namespace
{

void Require(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VariableList list;
    ExpressionParser parser(&list);
    // Inputs the formula block passes on hold single letters; these let the fuzzer reach the
    // variables without guessing them.
    for (const char* name : {"A", "K", "L", "P", "Q", "R"})
    {
        list.SetVariable(name, 1.5);
    }
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // At most 64 expressions of an input: the time stays bounded.
    for (int n = 0; n < 64 && !rest.empty(); ++n)
    {
        const std::size_t end = rest.find('\n');
        const std::string_view expression = rest.substr(0, end);
        const char* answer = parser.Evaluate(expression);
        Require(std::strncmp(answer, "Ans = ", 6) == 0 || std::strncmp(answer, "Error: ", 7) == 0);
        double value = 0.0;
        for (int i = 0; i < list.Count(); ++i)
        {
            Require(list.GetVariableByIndex(i, value));
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
}
