#include <cstdio>

// Placeholder entry until the application exists: print the usage and fail.
int main(int argc, char**)
{
    if (argc < 2)
    {
        std::puts("usage: tarnu [-diagfile:name] [-diaglevel:level] file1.ctl [file2.ctl ...]");
    }
    return 2;
}
