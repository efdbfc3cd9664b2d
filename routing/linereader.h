#pragma once

#include <cstdio>
#include <string>

// Reads the next line of file into line without its line break, whatever its length and whatever
// bytes it holds (a zero byte does not end it). ended tells whether a line break ended it. Returns
// false at the end of the file with nothing read, and on a read error (then error is set).
inline bool ReadTextLine(std::FILE* file, std::string& line, bool& ended, bool& error)
{
    line.clear();
    ended = false;
    error = false;
    int c = 0;
    while ((c = std::getc(file)) != EOF)
    {
        if (c == '\n')
        {
            ended = true;
            return true;
        }
        line += static_cast<char>(c);
    }
    error = std::ferror(file) != 0;
    return !line.empty() && !error;
}
