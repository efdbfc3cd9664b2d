#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagStream;

// The operating rule of a reservoir or lake, or of an abstraction driven by a rule: a table whose
// rows run over a key (a volume in m3 or a discharge in m3/s) and whose columns run over the day of
// the year, each column with a cap and a schedule. Arrays are used from 1.
//
// Without Flow, index_value is the key and the columns hold the result; with Flow ("TableIndex"
// naming Flow) the columns hold the key and index_value is the result. The key ascends from row 1
// to row R.
struct AbstractionRule
{
    int row_count = 0;                // R
    int column_count = 0;             // C
    std::vector<int> column_day;      // [1..C] day of the year at which column c applies in full
    std::vector<double> index_value;  // [1..R]
    std::vector<std::vector<double>> column_value;  // [1..C][1..R]
    // [1..C][1..R] slope of the segment from row r to r + 1 (result per key); 0 in row R
    std::vector<std::vector<double>> slope;
    std::vector<double> TargetCap;       // [1..C] m3/s; -1 when not given
    std::vector<std::int64_t> WeekDays;  // [1..C] digits 1 (Monday) to 7; -1 every day
    std::vector<int> start_hour;         // [1..C] first model hour of the day; -1 not given
    std::vector<int> stop_hour;          // [1..C] last model hour of the day; -1 not given
    bool flow_indexed = false;
};

// Reads the rule section of file, which stands behind the section's header at line headerLine:
// the count line (R and the column days), R rows of the key and C values, then key lines up to a
// line holding "[", an empty line or the end of the file. Every fault names the section and the
// line: a count line without a number, R not a whole number above 0, column days not whole or
// not ascending, the end of the file before a row, a row short of C + 1 numbers, a text where a
// number belongs, a weekday or hour value of other digits (17), a line beyond 1199 characters (40).
AbstractionRule ReadRuleSection(std::FILE* file, const std::string& section, int headerLine,
                                DiagStream* logger);

// The day of the year of day and month by the month lengths (February always of 28 days);
// month < 1: the day alone.
int DayOfYear(const std::array<int, 12>& daysPerMonth, int day, int month);

// The column t of a day of the year and its weight f, with g = 1 - f for column t - 1; t = 1 with
// f = 1 before or at the first column's day. Past the last column's day f exceeds 1: the last two
// columns extrapolate.
struct RuleColumns
{
    int t = 1;
    double f = 1.0;
    double g = 0.0;
};
RuleColumns WeighColumns(const AbstractionRule& rule, int dayOfYear);

// f term(t) + g term(t - 1), term(1) for t = 1.
template <typename Term>
double Weighted(const RuleColumns& w, Term term)
{
    return w.t == 1 ? term(1) : w.f * term(w.t) + w.g * term(w.t - 1);
}

// Weekday 1 (Monday) to 7 (Sunday) of the date at hour - 1, so that hour 0 belongs to the day
// before.
int WeekdayOf(int year, int month, int day, int hour);

// Whether column t's schedule lets the rule act at the date: never with month < 1; at every hour
// of every day with WeekDays -1; else on the listed weekdays from start_hour to stop_hour.
bool RuleActive(const AbstractionRule& rule, int t, int year, int month, int day, int hour);

// Whether x lies above the top row's key of a rule without Flow, where each user of a rule has a
// rule of its own.
bool AboveTopRow(const AbstractionRule& rule, double x);

// The table's result for the key x: 0 at or below the first row's key and with a single row;
// with Flow the top segment continues above the last row.
double RuleTableValue(const AbstractionRule& rule, const RuleColumns& w, double x);
