// Interim console-only stream so that code using the diagnostics links; the full stream with the
// XML file replaces it.
#include "framework/diagstream.h"

#include <mpi.h>

#include <cstring>
#include <iostream>

DiagStream::DiagStream(const std::string& fileName, int maxLevel)
    : console_(&std::cout), fileName_(fileName), maxLevel_(maxLevel)
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
}
DiagStream::DiagStream(std::ostream* console, const std::string& fileName, int maxLevel)
    : console_(console), fileName_(fileName), maxLevel_(maxLevel)
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
}
DiagStream::DiagStream() : DiagStream("", 4) {}
DiagStream::~DiagStream() = default;
void DiagStream::CloseDiagFile() {}
DiagStream& DiagStream::InsertText(const char* text)
{
    std::string piece(text);
    bool end = piece.find(kEndEntry) != std::string::npos;
    if (end)
    {
        piece.resize(piece.size() - std::strlen(kEndEntry));
    }
    if (rank_ == 0)
    {
        *console_ << piece;
        if (end)
        {
            *console_ << std::endl;
        }
    }
    return *this;
}
DiagStream& DiagStream::InsertString(const std::string& text)
{
    if (rank_ == 0)
    {
        *console_ << text;
    }
    return *this;
}
#define TARNU_INTERIM_INSERT(Name, Type)       \
    DiagStream& DiagStream::Name(Type value)   \
    {                                          \
        if (rank_ == 0)                        \
        {                                      \
            *console_ << value;                \
        }                                      \
        return *this;                          \
    }
TARNU_INTERIM_INSERT(InsertInt, int)
TARNU_INTERIM_INSERT(InsertLong, long)
TARNU_INTERIM_INSERT(InsertUnsigned, unsigned int)
TARNU_INTERIM_INSERT(InsertUnsignedLong, unsigned long)
TARNU_INTERIM_INSERT(InsertFloat, float)
TARNU_INTERIM_INSERT(InsertDouble, double)
TARNU_INTERIM_INSERT(InsertPointer, const void*)
TARNU_INTERIM_INSERT(InsertChar, char)
DiagStream& DiagStream::SetWidth(int) { return *this; }
DiagStream& DiagStream::operator<<(decltype(std::setw(0))) { return *this; }
