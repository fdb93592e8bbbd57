/*
 * Turns dates, given as text or as year, month and day, into a count of days and back, and derives
 * weekdays, ISO weeks, period keys and period bounds from that count. DayNumber and
 * CivilOfDayNumber are the two directions of the conversion, and the week code rests on both.
 * PeriodKey names the period that holds a date, and PeriodBounds leads from such a key back to its
 * first and last date. The parsers return false on text they refuse and leave their outputs as
 * they were. No state is kept between calls, so no order of calls is needed.
 */
#include "query/report_periods.h"

#include <cstdio>

namespace {

bool IsDigits(const std::string& text, size_t at, size_t count) {
  if (text.size() < at + count) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Checks nothing itself: callers run IsDigits over the same range first, and with at most four
// digits the int cannot overflow.
int Number(const std::string& text, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// n (0 to 99) as two digits at text.
void PutTwoDigits(char* text, int n) {
  text[0] = static_cast<char>('0' + n / 10);
  text[1] = static_cast<char>('0' + n % 10);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table directly, so it must be 1 to 12; MonthRange and IsValidDate check
// that before calling.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

std::string FormatDate(int year, int month, int day) {
  return PrintedDate(year, month, day, '-');
}

void CivilOfDayNumber(int64_t days, int& year, int& month, int& day) {
  // The inverse of DayNumber, in eras of 400 years (146097 days).
  days += 719468;
  // Division truncates toward zero, so a negative count is first lowered by 146096 to round down;
  // that keeps doe within 0 to 146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. For day 0, doy
  // is 306 and mp is 10, giving January 1; the year then goes up by one, to 1970, because January
  // and February belong to the March-based year before.
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The ISO year and week of a day, and the Monday of week 1 of an ISO year.
int64_t IsoWeekOneMonday(int iso_year) {
  // January 4 lies in week 1 of every ISO year, so stepping back by its weekday reaches that
  // week's Monday.
  int64_t jan4 = DayNumber(iso_year, 1, 4);
  return jan4 - WeekdayOfDayNumber(jan4);
}

// Tries the following ISO year first, then the calendar year, then the one before, since days near
// New Year can belong to either neighbour. 2021-01-01 comes before the first Mondays of 2022 and
// 2021 (2021-01-04), so it counts from 2019-12-30: 368 / 7 + 1 gives week 53 of 2020.
void IsoWeekOfDayNumber(int64_t days, int& iso_year, int& week) {
  int year = 0, month = 0, day = 0;
  CivilOfDayNumber(days, year, month, day);
  iso_year = year + 1;
  if (days < IsoWeekOneMonday(iso_year)) iso_year = year;
  if (days < IsoWeekOneMonday(iso_year)) iso_year = year - 1;
  week = static_cast<int>((days - IsoWeekOneMonday(iso_year)) / 7 + 1);
}

}  // namespace

bool ParseSplit(const std::string& text, PeriodLevel& level, bool& by_pc) {
  PeriodLevel got = PeriodLevel::kNone;
  bool pc = false;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item == "pc" && !pc) {
      pc = true;
    } else if (got != PeriodLevel::kNone || !ParsePeriodLevel(item, got)) {
      return false;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  level = got;
  by_pc = pc;
  return true;
}

std::string SplitName(PeriodLevel level, bool by_pc) {
  std::string name = PeriodLevelName(level);
  if (!by_pc) return name;
  return name.empty() ? "pc" : "pc," + name;
}

bool ParsePeriodLevel(const std::string& text, PeriodLevel& level) {
  if (text == "day") {
    level = PeriodLevel::kDay;
  } else if (text == "week") {
    level = PeriodLevel::kWeek;
  } else if (text == "month") {
    level = PeriodLevel::kMonth;
  } else if (text == "year") {
    level = PeriodLevel::kYear;
  } else {
    return false;
  }
  return true;
}

const char* PeriodLevelName(PeriodLevel level) {
  switch (level) {
    case PeriodLevel::kNone: return "";
    case PeriodLevel::kDay: return "day";
    case PeriodLevel::kWeek: return "week";
    case PeriodLevel::kMonth: return "month";
    case PeriodLevel::kYear: return "year";
  }
  return "";
}

// The day is not checked against the month: 2024-02-30 gets the number of 2024-03-01. The month
// must be 1 to 12.
int64_t DayNumber(int year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string PrintedDate(int year, int month, int day, char between) {
  // PutTwoDigits holds only 0 to 99, so anything wider or negative goes through printf.
  if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", year, between, month, between, day);
    return text;
  }
  // The common case without printf: the reports write these a line each.
  char text[10];
  PutTwoDigits(text, year / 100);
  PutTwoDigits(text + 2, year % 100);
  text[4] = between;
  PutTwoDigits(text + 5, month);
  text[7] = between;
  PutTwoDigits(text + 8, day);
  // The buffer has no terminating zero, so the length must be passed.
  return std::string(text, sizeof text);
}

std::string PrintedClock(int hours, int minutes, char between) {
  if (hours < 0 || hours > 99 || minutes < 0 || minutes > 99) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d", hours, between, minutes);
    return text;
  }
  char text[5];
  PutTwoDigits(text, hours);
  text[2] = between;
  PutTwoDigits(text + 3, minutes);
  return std::string(text, sizeof text);
}

std::string DateOfDayNumber(int64_t days) {
  int year = 0, month = 0, day = 0;
  CivilOfDayNumber(days, year, month, day);
  return FormatDate(year, month, day);
}

// Looser than IsValidDate: the month is checked but the day is not, so 1988-02-30 is accepted and
// counts as March 1.
bool DayNumberOfDate(const std::string& date, int64_t& days) {
  if (date.size() != 10 || !IsDigits(date, 0, 4) || date[4] != '-' || !IsDigits(date, 5, 2) ||
      date[7] != '-' || !IsDigits(date, 8, 2)) {
    return false;
  }
  int month = Number(date, 5, 2);
  if (month < 1 || month > 12) return false;
  days = DayNumber(Number(date, 0, 4), month, Number(date, 8, 2));
  return true;
}

// RunInSlot passes this text to DayNumberOfDate, which refuses a month such as 13, so that run is
// left out when a slot is selected.
std::string DateOfDayKey(int64_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(key / 10000),
                static_cast<int>(key / 100 % 100), static_cast<int>(key % 100));
  return text;
}

int WeekdayOfDayNumber(int64_t days) {
  // 1970-01-01 was a Thursday (3 counting from Monday as 0).
  int64_t weekday = (days + 3) % 7;
  // The remainder takes the sign of the dividend: day -4 gives -1, which becomes 6, a Sunday.
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

namespace {

const char* const kWeekdayNames[7] = {"monday", "tuesday", "wednesday", "thursday",
                                      "friday", "saturday", "sunday"};
const char* const kWeekdayKeys[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

}  // namespace

bool ParseWeekday(const std::string& text, int& weekday) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (int i = 0; i < 7; ++i) {
    if (lower == kWeekdayNames[i] || lower == kWeekdayKeys[i]) {
      weekday = i;
      return true;
    }
  }
  return false;
}

const char* WeekdayKey(int weekday) {
  return weekday >= 0 && weekday < 7 ? kWeekdayKeys[weekday] : "";
}

std::string SlotText(int weekday, int hour) {
  std::string day;
  if (weekday >= 0 && weekday < 7) {
    day = kWeekdayNames[weekday];
    day[0] = static_cast<char>(day[0] - 'a' + 'A');
  }
  // An hour out of range means any hour, leaving the day alone, or "" when there is no day either.
  // Hour 23 prints as 23:00-24:00.
  if (hour < 0 || hour > 23) return day;
  char span[32];
  std::snprintf(span, sizeof span, "%02d:00-%02d:00", hour, hour + 1);
  return day.empty() ? std::string(span) + ", any weekday" : day + ", " + span;
}

std::string PeriodKey(const std::string& date, PeriodLevel level) {
  int64_t days = 0;
  if (!DayNumberOfDate(date, days)) return "";
  switch (level) {
    case PeriodLevel::kNone: return "";
    case PeriodLevel::kDay: return date;
    case PeriodLevel::kMonth: return date.substr(0, 7);
    case PeriodLevel::kYear: return date.substr(0, 4);
    case PeriodLevel::kWeek: {
      int iso_year = 0, week = 0;
      IsoWeekOfDayNumber(days, iso_year, week);
      char text[32];
      // The year written is the ISO year, which can differ from the date's own: 2021-01-01 gives
      // 2020-W53.
      std::snprintf(text, sizeof text, "%04d-W%02d", iso_year, week);
      return text;
    }
  }
  return "";
}

bool PeriodBounds(const std::string& key, PeriodLevel level, std::string& first,
                  std::string& last) {
  int64_t days = 0;
  switch (level) {
    case PeriodLevel::kNone:
      return false;
    case PeriodLevel::kDay:
      if (!DayNumberOfDate(key, days)) return false;
      first = last = key;
      return true;
    case PeriodLevel::kMonth:
      return MonthRange(key, first, last);
    case PeriodLevel::kYear:
      return YearRange(key, first, last);
    case PeriodLevel::kWeek: {
      if (key.size() != 8 || !IsDigits(key, 0, 4) || key.compare(4, 2, "-W") != 0 ||
          !IsDigits(key, 6, 2)) {
        return false;
      }
      // 2020-W53 starts 52 weeks after 2019-12-30, on 2020-12-28, and ends on 2021-01-03. The week
      // number's range is not checked.
      int64_t monday = IsoWeekOneMonday(Number(key, 0, 4)) + (Number(key, 6, 2) - 1) * 7;
      first = DateOfDayNumber(monday);
      last = DateOfDayNumber(monday + 6);
      return true;
    }
  }
  return false;
}

bool MonthRange(const std::string& month, std::string& from, std::string& to) {
  if (month.size() != 7 || !IsDigits(month, 0, 4) || month[4] != '-' || !IsDigits(month, 5, 2)) {
    return false;
  }
  int year = Number(month, 0, 4), m = Number(month, 5, 2);
  if (year < 1 || m < 1 || m > 12) return false;
  from = FormatDate(year, m, 1);
  to = FormatDate(year, m, DaysInMonth(year, m));
  return true;
}

bool YearRange(const std::string& year, std::string& from, std::string& to) {
  if (year.size() != 4 || !IsDigits(year, 0, 4) || Number(year, 0, 4) < 1) return false;
  from = year + "-01-01";
  to = year + "-12-31";
  return true;
}

PeriodLevel ChartLevelForDays(int64_t days) {
  if (days <= 42) return PeriodLevel::kDay;
  if (days <= 548) return PeriodLevel::kWeek;
  if (days <= 3660) return PeriodLevel::kMonth;
  return PeriodLevel::kYear;
}

// An upper bound: it divides by the shortest length of the period and adds two for partly covered
// ones at the ends. Nine days from a Sunday to a Monday touch 9 / 7 + 2 = 3 weeks.
int64_t MostPeriods(PeriodLevel level, int64_t days) {
  switch (level) {
    case PeriodLevel::kNone: return 1;
    case PeriodLevel::kDay: return days;
    case PeriodLevel::kWeek: return days / 7 + 2;
    case PeriodLevel::kMonth: return days / 28 + 2;
    case PeriodLevel::kYear: return days / 365 + 2;
  }
  return days;
}

PeriodLevel ChartLevel(PeriodLevel by, int64_t days) {
  // Days over a range of 200 exceed the 160 columns, so the range's own level, weeks, is used
  // instead.
  if (by == PeriodLevel::kNone || MostPeriods(by, days) > kMostChartColumns) {
    return ChartLevelForDays(days);
  }
  return by;
}

bool IsValidDate(const std::string& text) {
  const std::string pattern = "dddd-dd-dd";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // Every place is checked before std::stoi runs, so the conversions below see only digits and
    // cannot throw.
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  int year = std::stoi(text.substr(0, 4));
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  // The month must pass before DaysInMonth uses it as an index.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  return day <= DaysInMonth(year, month);
}
