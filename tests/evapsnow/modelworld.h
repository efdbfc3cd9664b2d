#pragma once

// The world of a sub-model of this folder: the basin world with the sub-model built from its
// section.

#include <memory>
#include <string>

#include "tests/support/basinworld.h"

namespace evapsnowtest
{

inline constexpr double kNodata = -9999.0;

using tarnutest::CellFunction;
using tarnutest::Constant;

template <typename SubModel>
class ModelWorld : public tarnutest::BasinWorld
{
public:
    ModelWorld(DiagStream& diag, const tarnutest::Basin& basin, const char* section,
               bool whole = false)
        : BasinWorld(diag, basin, whole), section_(section)
    {
    }
    ~ModelWorld() override
    {
        if (model_)
        {
            model_->ReleaseModule();
        }
    }

    // Builds the sub-model from the section text (written by the first instance as "control.txt").
    int Build(const std::string& text)
    {
        WriteControlFile(text);
        int status = -1;
        if (model_)
        {
            model_->ReleaseModule();
        }
        model_ = std::make_unique<SubModel>(status, Args(), section_);
        return status;
    }

    SubModel& Model() { return *model_; }

private:
    const char* section_;
    std::unique_ptr<SubModel> model_;
};

}  // namespace evapsnowtest
