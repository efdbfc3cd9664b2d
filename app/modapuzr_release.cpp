// The end of a simulation: what is buffered is written, every module writes its end-of-run files
// (the sections of the model-state file in their fixed order) and everything is released.
#include <mpi.h>

#include <optional>
#include <string>

#include "app/defltuzr.h"
#include "app/modapuzr.h"
#include "app/specialoutput.h"
#include "app/statetime.h"
#include "app/tracer.h"
#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"
#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "soil/irrigate.h"
#include "soil/siltingup.h"
#include "soil/unsatzon.h"

namespace
{

template <typename Model>
void Release(const std::unique_ptr<Model>& model)
{
    if (model)
    {
        model->ReleaseModule();
    }
}

template <typename Model>
void Deactivate(const std::unique_ptr<Model>& model)
{
    if (model)
    {
        model->SetActive(0);
    }
}

}  // namespace

void ModellApplication::DeleteModules()
{
    for (std::size_t i = interpolations.size(); i-- > 1;)
    {
        interpolations[i].reset();
    }
    interpolations.clear();
    tracerSettings.reset();
    routing.reset();
    groundwater.reset();
    irrigation.reset();
    siltingUp.reset();
    surfaceRouting.reset();
    soil.reset();
    interception.reset();
    snow.reset();
    evapotranspiration.reset();
    radiationCorrection.reset();
    superposition.reset();
    precipitationCorrection.reset();
    pointOutput.reset();
    settingsObject.reset();
}

void ModellApplication::WriteStateTime(const std::string& stateFileName, int stepMinutes) const
{
    // No step, no time: such a state is the start's, which no date of a step names.
    if (stateFileName.empty() || !lastStep)
    {
        return;
    }
    std::string path = stateFileName;
    FileCloser out(PrependDirectory(settings.defaultOutputDirectory, path)
                       ? statefile::OpenSection(path, true)
                       : nullptr);
    if (out.Get() == nullptr)
    {
        statefile::SectionFailed();
        *diagnostics << "ERROR: error opening storage content file " << path
                     << " for writing: the section " << statetime::kSectionLine << " is not saved"
                     << DiagStream::kEndEntry;
        return;
    }
    statetime::StateTime state{*lastStep, stepMinutes, rank_ + 1};
    // The count only the groundwater's exchange on its way to the soil depends on.
    state.subSteps = groundwater && groundwater->GetControlFlag() != 0 ? std::max(subSteps, 1) : 0;
    statetime::WriteSection(out.Get(), state);
    if (!statefile::CloseSection(out.Release()))
    {
        *diagnostics << "ERROR: error writing storage content file " << path << ": the section "
                     << statetime::kSectionLine << " is incomplete" << DiagStream::kEndEntry;
    }
}

void ModellApplication::ClearMemory()
{
    int commitFailure = 0;  // the code of a state that could not be committed
    try
    {
        // The floating point handler must not reach sub-models that are about to go.
        ReleaseFloatingPointTarget(this);
        // The words of a normal end: not after a FATAL on any instance (a write that failed at a
        // step, which ends the run only once every output is written).
        int failed = diagnostics->FirstFatal().empty() ? 0 : 1;
        MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (failed == 0)
        {
            *diagnostics << "reached end of simulation sucessfully" << DiagStream::kEndEntry;
        }

        if (initialised != 0)
        {
            // A state file that could not be written at the last step: the new state's files go
            // first, on every instance, so that the outputs have the space they held.
            statefile::DropIfWriteFailed(*diagnostics);
            WriteEveryOutput();
        }
        else
        {
            for (std::size_t i = 1; i < interpolations.size(); ++i)
            {
                Deactivate(interpolations[i]);
            }
            Deactivate(superposition);
            Deactivate(evapotranspiration);
            Deactivate(snow);
            Deactivate(interception);
            Deactivate(irrigation);
            Deactivate(surfaceRouting);
            Deactivate(soil);
            Deactivate(siltingUp);
            Deactivate(groundwater);
            Deactivate(routing);
            Deactivate(radiationCorrection);
            Deactivate(precipitationCorrection);
            Deactivate(tracerSettings);
            Deactivate(pointOutput);
            Deactivate(settingsObject);
        }

        for (std::size_t i = interpolations.size(); i-- > 1;)
        {
            Release(interpolations[i]);
        }

        for (teilmodellklasse* model : {static_cast<teilmodellklasse*>(snow.get()),
                                        static_cast<teilmodellklasse*>(interception.get()),
                                        static_cast<teilmodellklasse*>(siltingUp.get()),
                                        static_cast<teilmodellklasse*>(irrigation.get()),
                                        static_cast<teilmodellklasse*>(groundwater.get()),
                                        static_cast<teilmodellklasse*>(superposition.get())})
        {
            if (model != nullptr)
            {
                model->CloseTracers();
            }
        }

        // The model-state file: the routing begins it, every later section is appended once a
        // module before it has written one; it takes its name once every section is complete. A
        // failure of any release in between (a statistic on a full disk) keeps none of it. The
        // marker's directory is kept by name: the settings object's release frees it.
        const std::optional<std::string> markerDirectory =
            settings.defaultOutputDirectory != nullptr
                ? std::optional<std::string>(settings.defaultOutputDirectory)
                : std::nullopt;
        statefile::Begin();
        try
        {
            // The soil model frees the name at its release.
            const std::string stateFileName =
                soil && soil->GetStorageFileName() != nullptr ? soil->GetStorageFileName() : "";
            const int stateStep = soil ? soil->GetTimeStep() : 0;  // min
            int stateBegun = 0;
            if (routing)
            {
                stateBegun = routing->GetControlFlag() != 0 ? 1 : 0;
                routing->ReleaseModule();
            }
            if (soil)
            {
                soil->EndOfRunBalance(stateBegun);
                if (soil->GetControlFlag() != 0)
                {
                    stateBegun = 1;
                }
            }
            Release(siltingUp);
            if (surfaceRouting)
            {
                surfaceRouting->ReleaseModuleAndSave(stateBegun);
            }
            Release(interception);
            Release(irrigation);
            Release(snow);
            WriteStateTime(stateFileName, stateStep);
            if (evapotranspiration)
            {
                evapotranspiration->WriteStorageFile();
            }
            // The state is committed last: a state file that could not be written ends the run
            // only once every other output is complete.
            Release(evapotranspiration);
            Release(radiationCorrection);
            Release(superposition);
            Release(precipitationCorrection);
            Release(groundwater);
            Release(tracerSettings);
            Release(pointOutput);
            Release(settingsObject);
            try
            {
                statefile::Commit(*diagnostics,
                                  markerDirectory ? markerDirectory->c_str() : nullptr);
            }
            catch (int code)
            {
                // Its FATAL told what became of the state; every other output is written, and
                // the run ends with the code once everything is released.
                commitFailure = code;
            }
        }
        catch (...)
        {
            statefile::Abandon();
            throw;
        }

        FreePool();
        controlFileName.clear();
        controlFileName.shrink_to_fit();

        if (diagnostics->FirstFatal().empty())
        {
            *diagnostics << "o.k.\n" << DiagStream::kEndEntry;
        }
        *diagnostics << "deleting modules..." << DiagStream::kEndEntry;

        DeleteModules();
        FreeSettingsArrays();
        tracers = nullptr;
        tracerCount = 0;

        statisticTable.reset();
        responseUnitList.clear();
        responseUnitList.shrink_to_fit();
        responseUnits = nullptr;
    }
    catch (int code)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
                         << DiagStream::kEndEntry;
        }
        throw;
    }
    // Everything else is written and released: a file that could not be written ends the run now.
    endFailure_ = statefile::EndIfWritesFailed(*diagnostics);
    if (endFailure_ == 0)
    {
        endFailure_ = commitFailure;
    }
}
