#include "framework/flowtimezone.h"

static_assert(sizeof(FlowTimeZone) == 5 * sizeof(double), "a zone travels as five doubles");

void SumFlowTimeZones(void* input, void* inout, int* length, MPI_Datatype* /*type*/)
{
    const auto* in = static_cast<const FlowTimeZone*>(input);
    auto* out = static_cast<FlowTimeZone*>(inout);
    for (int i = 0; i < *length; ++i)
    {
        out[i].n += in[i].n;
        out[i].RelCellSum += in[i].RelCellSum;
        out[i].sx = 0.0;
    }
}
