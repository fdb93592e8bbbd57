// Periods of the calendar that a summary can be split into (--by), and the
// plain date arithmetic they need. Dates are YYYY-MM-DD text, as stored.
// Keys: day YYYY-MM-DD, week YYYY-Www (ISO 8601: weeks start on Monday, week
// 1 holds the year's first Thursday), month YYYY-MM, year YYYY. Keys of one
// level sort as text in calendar order.

#ifndef REPORT_QUERY_REPORT_PERIODS_H_
#define REPORT_QUERY_REPORT_PERIODS_H_

#include <cstdint>
#include <string>

enum class PeriodLevel { kNone, kDay, kWeek, kMonth, kYear };

bool ParsePeriodLevel(const std::string& text, PeriodLevel& level);  // day|week|month|year
const char* PeriodLevelName(PeriodLevel level);  // "" for kNone
// --by: a level, "pc", or "pc," and a level (each at most once, in either
// order); false for anything else. SplitName says it back ("pc,week";
// "" for neither).
bool ParseSplit(const std::string& text, PeriodLevel& level, bool& by_pc);
std::string SplitName(PeriodLevel level, bool by_pc);

// Days since 1970-01-01 of a valid date (proleptic Gregorian); and back.
// YYYY-MM-DD of a day that exists in the Gregorian calendar.
bool IsValidDate(const std::string& text);

int64_t DayNumber(int year, int month, int day);
std::string DateOfDayNumber(int64_t days);
// Year, month and day as %04d, %02d, %02d between `between`, and hours and
// minutes as %02d, %02d: printf's text, made without it where they fit.
std::string PrintedDate(int year, int month, int day, char between);
std::string PrintedClock(int hours, int minutes, char between);
// False when date is not YYYY-MM-DD with digits.
bool DayNumberOfDate(const std::string& date, int64_t& days);
// 0 Monday .. 6 Sunday.
int WeekdayOfDayNumber(int64_t days);
// A weekday by its name or its first three letters, in any case (mon,
// Tuesday): 0 Monday .. 6 Sunday; false for anything else. WeekdayKey
// says it back ("mon").
bool ParseWeekday(const std::string& text, int& weekday);
const char* WeekdayKey(int weekday);
// A slot of the week as a heading says it: "Tuesday, 09:00-10:00",
// "Tuesday", "09:00-10:00, any weekday"; "" for none (-1: any).
std::string SlotText(int weekday, int hour);
// A stored yyyymmdd as YYYY-MM-DD, whether or not it is a day of the
// calendar (1988-13-05 as stored).
std::string DateOfDayKey(int64_t key);

// The key of the period holding date; "" when date is not a date.
std::string PeriodKey(const std::string& date, PeriodLevel level);
// The first and last date of the period of key (a key made by PeriodKey).
bool PeriodBounds(const std::string& key, PeriodLevel level, std::string& first,
                  std::string& last);

// --month YYYY-MM and --year YYYY as a date range; false when not valid.
bool MonthRange(const std::string& month, std::string& from, std::string& to);
bool YearRange(const std::string& year, std::string& from, std::string& to);

// The level a chart of hours over time uses for a range of so many days:
// days up to 6 weeks, weeks up to a year and a half, months up to ten
// years, then years: some tens of columns at most.
PeriodLevel ChartLevelForDays(int64_t days);
// The columns of the hours-over-time chart: --by's periods unless they
// would be more than kMostChartColumns over the range, then the range's own
// (a chart draws aggregates: --by day over years draws months or years).
constexpr int64_t kMostChartColumns = 160;
PeriodLevel ChartLevel(PeriodLevel by, int64_t days);
// The most periods of a level that a range of so many days can touch.
int64_t MostPeriods(PeriodLevel level, int64_t days);

#endif  // REPORT_QUERY_REPORT_PERIODS_H_
