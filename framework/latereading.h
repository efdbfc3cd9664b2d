#pragma once

#include <cstdio>

#include "framework/responseunit.h"

// Puts the control file of a late reading (a section read after construction) into the model
// object's slot and closes it on every way out.
class LateControlFile
{
public:
    explicit LateControlFile(std::FILE*& slot) : slot_(slot) {}
    ~LateControlFile()
    {
        if (slot_ != nullptr)
        {
            std::fclose(slot_);
            slot_ = nullptr;
        }
    }
    LateControlFile(const LateControlFile&) = delete;
    LateControlFile& operator=(const LateControlFile&) = delete;
    // false when closing failed.
    bool Close()
    {
        const int result = std::fclose(slot_);
        slot_ = nullptr;
        return result == 0;
    }

private:
    std::FILE*& slot_;
};
