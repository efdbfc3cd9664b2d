#pragma once

#include <cstdio>

// Puts an open file into a model object's control-file slot for the length of one reader and puts
// the previous handle back afterwards. A reader that fails on its way still closes its file.
class ScopedControlFile
{
public:
    ScopedControlFile(std::FILE*& slot, std::FILE* file) : slot_(slot), previous_(slot)
    {
        slot_ = file;
    }
    ~ScopedControlFile()
    {
        if (!closed_)
        {
            // Only reached when a failure is already on its way; its code is what counts.
            std::fclose(slot_);
            slot_ = previous_;
        }
    }
    ScopedControlFile(const ScopedControlFile&) = delete;
    ScopedControlFile& operator=(const ScopedControlFile&) = delete;

    // Closes the file; false when closing failed.
    bool Close()
    {
        const int result = std::fclose(slot_);
        slot_ = previous_;
        closed_ = true;
        return result == 0;
    }

private:
    std::FILE*& slot_;
    std::FILE* previous_;
    bool closed_ = false;
};
