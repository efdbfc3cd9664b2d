#pragma once
// Kept apart from the file helpers, which the readers' fuzz targets compile without MPI.

#include <mpi.h>

#include <string>

#include "framework/filehelpers.h"

// The first instance (lowest rank of communicator) whose part of a shared file operation failed,
// with the cause it gave, known to every instance of communicator (collective); instance -1 when
// none failed.
InstanceFailure FirstFailedInstance(bool failed, const std::string& cause, MPI_Comm communicator);
