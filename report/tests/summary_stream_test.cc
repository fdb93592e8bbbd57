// The summary read a row at a time from the groups gathered in SQL, against
// the same summary held whole and laid out in memory: every sort and cut,
// the charts drawn from the groups, a user with more programs than are held
// at once, and the figures' decimals as printf writes them.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "query/chart_queries.h"
#include "base/fixed_text.h"
#include "render/format_rows.h"
#include "import_fixture.h"
#include "render/render_csv.h"
#include "query/summary_groups.h"
#include "query/summary_view.h"

namespace {

using StreamFixture = StoreFixture;

std::string Minutes(int minutes) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:00", minutes / 60 % 24, minutes % 60);
  return text;
}

// Users whose names differ in case and in the code page's letters (M\x81LLER
// and M\x9ALLER are one user in 437), programs likewise, figures that tie
// and that do not, intervals of no account and runs before any of them.
LogBuilder MixedLog(int users, int programs, uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::string spellings[] = {"M\x81LLER", "M\x9ALLER", "m\x81ller", "ANN", "ann", "Bob",
                                   "BOB", "", "Z\x84RA", "Z\x8ERA"};
  LogBuilder log;
  log.Date(1988, 3, 1);
  log.P("00:00:00", 3, "EARLY.EXE").D("00:01:00", 5);
  int minute = 2;
  int day = 1;
  for (int i = 0; i < users * 6; ++i) {
    if (minute > 23 * 60) {
      minute = 0;
      ++day;
      log.Date(1988, 3 + day / 28, 1 + day % 28);
    }
    uint64_t pick = random();
    std::string account = pick % 3 == 0 ? spellings[pick % 10]
                                        : "U" + std::to_string(pick % static_cast<uint64_t>(users));
    if (pick % 17 == 0) {
      log.S(Minutes(minute++), static_cast<uint32_t>(pick % 50), "START");
    } else {
      log.I(Minutes(minute++), static_cast<uint32_t>(pick % 90), account);
    }
    int runs = static_cast<int>(pick / 7 % 4);
    for (int r = 0; r < runs; ++r) {
      uint64_t p = random();
      std::string program = "PROG" + std::to_string(p % static_cast<uint64_t>(programs)) + ".EXE";
      if (p % 5 == 0) {
        for (char& c : program) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (p % 13 == 0) program = p % 2 ? "C:\\LONG\\PATH\\TO\\M\x81LLER.EXE" : "C:\\LONG\\PATH\\TO\\M\x9ALLER.EXE";
      log.P(Minutes(minute), static_cast<uint32_t>(p % 700), program);
      minute += 1 + static_cast<int>(p % 3);
      log.D(Minutes(minute++), static_cast<uint32_t>(p % 9000));
    }
  }
  return log;
}

// The csv rows of a period's view, read a row at a time.
std::vector<SummaryRecord> StreamedRecords(Db& db, SummaryGroups& groups, int64_t period,
                                           SortKey sort, int top, bool by_program) {
  SummaryViewCursor view;
  EXPECT_TRUE(OpenSummaryView(db, groups, period, sort, top, view)) << view.error;
  std::vector<SummaryRecord> rows;
  UserLine user;
  ProgramLine program;
  SummaryRecord dos;
  const std::string& key = view.period.key;
  while (NextViewUser(view, user)) {
    rows.push_back(UserRecord(user, key, view.period.total, by_program));
    while (NextViewProgram(view, program)) rows.push_back(ProgramRecord(user, program, key));
    if (DosPromptRecord(user, key, by_program, dos)) rows.push_back(dos);
  }
  EXPECT_EQ(view.error, "");
  return rows;
}

// What a test compares of a row: its csv text.
std::string CsvOf(const std::vector<SummaryRecord>& rows) {
  std::string out;
  AddCsvSummaryRows(rows, CodePage::k437, out);
  return out;
}

}  // namespace

// Every sort and cut of the streamed view gives the rows that sorting and
// cutting the summary held whole gives, to the last digit; with a program
// selected too.
TEST_F(StreamFixture, StreamedViewsAreTheViewsOfTheSummaryHeldWhole) {
  LoadLog(MixedLog(60, 25, 7));
  for (const Selection& selection :
       {Selection{}, Selection{"1988-03-02", "1988-03-20", "", ""},
        Selection{"", "", "", "prog1*"}, Selection{"", "", "u1*", ""}}) {
    bool by_program = !selection.program.empty();
    Summary whole;
    ASSERT_TRUE(QuerySummary(run.db, selection, whole)) << run.db.error;
    ASSERT_GT(whole.users.size(), 3u);
    SummaryGroups groups;
    ASSERT_TRUE(GatherSummaryGroups(run.db, selection, PeriodLevel::kNone, true, groups))
        << run.db.error;
    for (SortKey sort : {SortKey::kName, SortKey::kHours, SortKey::kKeys, SortKey::kRuns}) {
      for (int top : {0, 1, 2, 5, 100}) {
        SCOPED_TRACE(std::string(SortKeyName(sort)) + " top " + std::to_string(top) + " " +
                     selection.from + "|" + selection.program + "|" + selection.user);
        PeriodLines lines;
        MakePeriodLines({"", whole}, sort, CodePage::k437, top, lines);
        std::vector<SummaryRecord> held;
        AddPeriodRecords(lines, false, by_program, held);
        EXPECT_EQ(CsvOf(StreamedRecords(run.db, groups, 0, sort, top, by_program)), CsvOf(held));
      }
    }
  }
}

// The periods read a row at a time are the periods held whole, period by
// period, and each is sorted and cut on its own.
TEST_F(StreamFixture, StreamedPeriodsAreThePeriodsHeldWhole) {
  LoadLog(MixedLog(40, 12, 11));
  for (PeriodLevel level : {PeriodLevel::kDay, PeriodLevel::kWeek, PeriodLevel::kMonth}) {
    PeriodCursor cursor;
    ASSERT_TRUE(OpenPeriodSummaries(run.db, {}, level, cursor)) << cursor.error;
    std::vector<PeriodSummary> held;
    PeriodSummary period;
    while (NextPeriodSummary(cursor, period)) held.push_back(period);
    ASSERT_EQ(cursor.error, "");
    SummaryGroups groups;
    ASSERT_TRUE(GatherSummaryGroups(run.db, {}, level, true, groups)) << run.db.error;
    ASSERT_EQ(groups.periods, static_cast<int64_t>(held.size()));
    for (int64_t p = 1; p <= groups.periods; ++p) {
      for (SortKey sort : {SortKey::kName, SortKey::kHours}) {
        PeriodLines lines;
        MakePeriodLines(held[static_cast<size_t>(p - 1)], sort, CodePage::k437, 2, lines);
        std::vector<SummaryRecord> rows;
        AddPeriodRecords(lines, false, false, rows);
        EXPECT_EQ(CsvOf(StreamedRecords(run.db, groups, p, sort, 2, false)), CsvOf(rows))
            << PeriodLevelName(level) << " " << p;
      }
    }
  }
}

// The charts drawn from the gathered groups are those drawn from the
// summary held whole: the users of most hours (15 bars and one for the
// rest), the stacked series, the programs of most hours across users.
TEST_F(StreamFixture, ChartsOfTheGroupsAreTheChartsOfTheSummaryHeldWhole) {
  LoadLog(MixedLog(80, 40, 3));
  Summary whole;
  ASSERT_TRUE(QuerySummary(run.db, {}, whole)) << run.db.error;
  ChartSet held;
  FillSummaryCharts(whole, CodePage::k437, held);
  ChooseStackedSeries(whole, held.over_time);
  SummaryGroups groups;
  GroupedPeriod grouped;
  ASSERT_TRUE(GatherSummaryGroups(run.db, {}, PeriodLevel::kNone, true, groups));
  ASSERT_TRUE(ReadGroupedPeriod(run.db, 0, grouped));
  ChartSet charts;
  ASSERT_TRUE(QuerySummaryCharts(run.db, groups, grouped, charts)) << run.db.error;
  auto describe = [](const std::vector<ChartBar>& bars) {
    std::string out;
    char hours[64];
    for (const ChartBar& b : bars) {
      std::snprintf(hours, sizeof hours, "%a", b.hours);
      out += std::to_string(static_cast<int>(b.label)) + " " + b.name + " " + hours + " " +
             std::to_string(b.keys) + (b.keys_rounded ? "*" : "") + " " +
             std::to_string(b.folded) + (b.path ? " path" : "") + "\n";
    }
    return out;
  };
  ASSERT_GT(whole.users.size(), static_cast<size_t>(kTopUsers + 1));
  ASSERT_EQ(held.users.bars.size(), static_cast<size_t>(kTopUsers + 1));
  EXPECT_EQ(held.users.bars.back().label, ChartLabel::kOther);
  EXPECT_EQ(held.users.bars.back().folded,
            static_cast<int64_t>(whole.users.size()) - kTopUsers);
  EXPECT_EQ(describe(charts.users.bars), describe(held.users.bars));
  EXPECT_EQ(describe(charts.over_time.series), describe(held.over_time.series));
  EXPECT_EQ(describe(charts.programs.bars), describe(held.programs.bars));
  EXPECT_EQ(describe(charts.keys_per_hour.bars), describe(held.keys_per_hour.bars));
  EXPECT_EQ(charts.users_count, held.users_count);
  EXPECT_EQ(charts.users.total_hours, held.users.total_hours);
  EXPECT_EQ(charts.programs.total_hours, held.programs.total_hours);
}

// A user with more programs than are held at once has them read again from
// the runs sorted by program: each program with its runs, the spelling
// seen most (on a tie the first in byte order), in fold order, and the
// users after it in their place.
TEST_F(StreamFixture, AUserWithMoreProgramsThanAreHeldHasThemAll) {
  constexpr int kPrograms = 5000;  // more than the 4096 held
  LogBuilder log;
  log.I("00:00:00", 1, "AAA").P("00:01:00", 1, "ONE.EXE").D("00:02:00", 1);
  log.I("00:03:00", 1, "BIG");
  std::map<std::string, std::pair<int, std::string>> expected;  // fold -> runs, spelling
  int minute = 4;
  for (int k = 0; k < kPrograms; ++k) {
    char upper[16], lower[16];
    std::snprintf(upper, sizeof upper, "P%04d.EXE", k);
    std::snprintf(lower, sizeof lower, "p%04d.exe", k);
    std::vector<std::string> runs = {upper};
    if (k % 7 == 0) runs.push_back(lower);                 // a tie: the upper case shows
    if (k % 11 == 0) runs = {upper, lower, lower};         // the lower case seen most
    for (const std::string& program : runs) {
      if (minute >= 23 * 60) {
        minute = 0;
        log.Date(1988, 4, 1 + k * 28 / kPrograms);
      }
      log.P(Minutes(minute), 2, program).D(Minutes(minute + 1), 3);
      minute += 2;
    }
    expected[upper] = {static_cast<int>(runs.size()), k % 11 == 0 ? lower : upper};
  }
  log.I(Minutes(minute), 1, "ZZZ").P(Minutes(minute + 1), 1, "TWO.EXE").D(Minutes(minute + 2), 1);
  LoadLog(log);
  for (const Selection& selection : {Selection{}, Selection{"1988-03-01", "", "", ""}}) {
    Summary summary;
    ASSERT_TRUE(QuerySummary(run.db, selection, summary)) << run.db.error;
    ASSERT_EQ(summary.users.size(), 3u);
    EXPECT_EQ(summary.users[0].account, "AAA");
    EXPECT_EQ(summary.users[2].account, "ZZZ");
    ASSERT_EQ(summary.users[2].programs.size(), 1u);
    EXPECT_EQ(summary.users[2].programs[0].program, "TWO.EXE");
    const UserSummary& big = summary.users[1];
    EXPECT_EQ(big.account, "BIG");
    ASSERT_EQ(big.programs.size(), expected.size());
    size_t i = 0;
    int64_t runs = 0;
    for (const auto& [fold, want] : expected) {
      const ProgramFigures& p = big.programs[i++];
      EXPECT_EQ(p.program, want.second) << fold;
      EXPECT_EQ(p.figures.count, want.first) << fold;
      EXPECT_EQ(p.figures.keys, 3 * want.first) << fold;  // the D record's count
      runs += p.figures.count;
    }
    EXPECT_EQ(big.dos_prompt.count, runs);
  }
}

// A period holds its rows in memory while they are few and has SQL sort
// them when they are more (kMostHeldPrograms / 2 rows): a day of many
// accounts between days of few is gathered whole either way, its users in
// fold order (spellings that fold alike one user), and the periods add up
// to the whole range, by day and by week.
TEST_F(StreamFixture, APeriodOfMoreRowsThanAreHeldIsGatheredWhole) {
  constexpr int kAccounts = 3000;
  LogBuilder log;
  log.Date(1988, 5, 2).I("09:00:00", 5, "ann").P("09:01:00", 2, "EDIT.EXE").D("09:02:00", 3);
  log.Date(1988, 5, 3);
  for (int a = 0; a < kAccounts; ++a) {
    char account[16];
    std::snprintf(account, sizeof account, a % 2 ? "u%04d" : "U%04d", a / 2);
    log.I(Minutes(a % (23 * 60)), static_cast<uint32_t>(a % 40), account);
  }
  log.I("23:50:00", 7, "ANN");
  log.Date(1988, 5, 4).I("10:00:00", 9, "Ann").P("10:00:30", 1, "edit.exe").D("10:01:00", 4);
  LoadLog(log);
  Summary whole;
  ASSERT_TRUE(QuerySummary(run.db, {}, whole)) << run.db.error;
  for (PeriodLevel level : {PeriodLevel::kDay, PeriodLevel::kWeek}) {
    SCOPED_TRACE(PeriodLevelName(level));
    PeriodCursor cursor;
    ASSERT_TRUE(OpenPeriodSummaries(run.db, {}, level, cursor)) << cursor.error;
    std::vector<PeriodSummary> periods;
    PeriodSummary period;
    while (NextPeriodSummary(cursor, period)) periods.push_back(period);
    ASSERT_EQ(cursor.error, "");
    ASSERT_EQ(periods.size(), level == PeriodLevel::kDay ? 3u : 1u);
    const Summary& big = periods[level == PeriodLevel::kDay ? 1 : 0].summary;
    ASSERT_EQ(big.users.size(), static_cast<size_t>(kAccounts / 2 + 1));
    EXPECT_EQ(big.users[0].account, "ANN");  // on a tie the first in byte order
    for (size_t u = 1; u < big.users.size(); ++u) {
      char account[16];
      std::snprintf(account, sizeof account, "U%04d", static_cast<int>(u - 1));
      ASSERT_EQ(big.users[u].account, account);
      EXPECT_EQ(big.users[u].figures.count, 2);
    }
    Figures total;
    for (const PeriodSummary& p : periods) AddFigures(total, p.summary.total);
    EXPECT_EQ(total.count, whole.total.count);
    EXPECT_EQ(total.keys, whole.total.keys);
    EXPECT_EQ(total.unknown, whole.total.unknown);
  }
}

// The decimals of every figure are written by std::to_chars as printf
// writes them into its buffer of 64: rounded from the double's exact value,
// halves included, and cut at 63 characters.
TEST(FixedText, IsWhatPrintfWrites) {
  std::mt19937_64 random(5);
  auto expect_printf = [](double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    EXPECT_EQ(FixedText(value, decimals), text) << value << " " << decimals;
    // Read back as the json and xlsx writers read it.
    double read = std::strtod(text, nullptr);
    double fast = RoundedToDecimals(value, decimals);
    if (std::isnan(read)) {
      EXPECT_TRUE(std::isnan(fast));
    } else {
      EXPECT_EQ(std::memcmp(&fast, &read, sizeof read), 0) << value << " " << decimals;
    }
  };
  const double kInfinity = std::numeric_limits<double>::infinity();
  for (double value : {0.0, -0.0, 0.005, 0.015, 0.025, 0.125, 2.5, 1.005, -1.005, 99.95,
                       99.995, 0.0005, -0.0004, 999999999999999.875, 1e15 + 0.5,
                       9223372036854775807.0, 92233720368547.75807, 1e-310, 0.5, 1.5, 1e22,
                       1e300, -1e300, 5e-324, std::nan(""), kInfinity, -kInfinity}) {
    for (int decimals : {0, 1, 2, 3, 5, 9, 19}) expect_printf(value, decimals);
  }
  for (int i = 0; i < 20000; ++i) {
    // Seconds as hours (the dump's elapsed times), shares, and any double.
    expect_printf(static_cast<double>(random() % 100000000) / 3600.0, 2);
    expect_printf(static_cast<double>(random() % 100000000) / 3600.0, 5);
    expect_printf(100.0 * static_cast<double>(random() % 100000) /
                      static_cast<double>(1 + random() % 100000), 1);
    uint64_t bits = random();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    expect_printf(any, 2);
    expect_printf(static_cast<double>(random() % 2000000000000) / 1024.0, 3);
    expect_printf(static_cast<double>(random() % 2000000000000) / 131072.0, 5);
    expect_printf(any, 5);
  }
}

// The chart of users ranks them by the bytes of their keys: those must
// order as SQL's ORDER BY hours DESC, seq does, whatever the sign or size of
// the hours (-0.0 is 0.0 there; infinities are stored as they are).
TEST(UserByHoursKey, OrdersAsMostHoursFirstThenTheUsersOrder) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kHours[] = {kInf, 1e300, 12.5, 1.0, 0.999999999, 1e-300,
                           std::numeric_limits<double>::denorm_min(), 0.0, -0.0,
                           -std::numeric_limits<double>::denorm_min(), -1e-300, -0.5,
                           -2.0, -1e300, -kInf};
  struct Ranked {
    double hours;
    int64_t seq;
  };
  std::vector<Ranked> users;
  int64_t seq = 1;
  for (int copies = 0; copies < 2; ++copies) {
    for (double h : kHours) users.push_back({h, seq++ * 1000003 % 5000});
  }
  for (const Ranked& a : users) {
    for (const Ranked& b : users) {
      bool sql_first = a.hours > b.hours || (a.hours == b.hours && a.seq < b.seq);
      EXPECT_EQ(UserByHoursKey(a.hours, a.seq) < UserByHoursKey(b.hours, b.seq), sql_first)
          << a.hours << " #" << a.seq << " against " << b.hours << " #" << b.seq;
    }
  }
}

// The hours over time drawn from the gathered groups' series (by the ids of
// their accounts) are those drawn from the summary held whole (by the
// accounts' spellings folded), bit for bit: spellings that fold together in
// one series, the rest in one, blank names and lines of no account.
TEST_F(StreamFixture, HoursOverTimeOfTheGroupsAreThoseOfTheSummaryHeldWhole) {
  LoadLog(MixedLog(300, 40, 5));
  for (const Selection& selection :
       {Selection{}, Selection{"1988-03-02", "1988-03-20", "", ""},
        Selection{"", "", "", "prog1*"}, Selection{"", "", "m*", ""}}) {
    SCOPED_TRACE(selection.from + "|" + selection.program + "|" + selection.user);
    Summary whole;
    ASSERT_TRUE(QuerySummary(run.db, selection, whole)) << run.db.error;
    StackedChart held;
    ChooseStackedSeries(whole, held);
    ASSERT_TRUE(QueryHoursOverTime(run.db, selection, PeriodLevel::kDay, held)) << run.db.error;

    SummaryGroups groups;
    GroupedPeriod grouped;
    ASSERT_TRUE(GatherSummaryGroups(run.db, selection, PeriodLevel::kNone, false, groups,
                                    false, true))
        << run.db.error;
    ASSERT_TRUE(ReadGroupedPeriod(run.db, 0, grouped));
    ChartSet charts;
    ASSERT_TRUE(QuerySummaryCharts(run.db, groups, grouped, charts)) << run.db.error;
    LineTimes times;
    ASSERT_TRUE(QueryLineTimes(run.db, selection, times)) << run.db.error;
    ASSERT_TRUE(HoursOverTimeOf(times, groups.series_of_account, PeriodLevel::kDay,
                                charts.over_time, run.db.error))
        << run.db.error;

    ASSERT_EQ(charts.over_time.series.size(), held.series.size());
    ASSERT_EQ(charts.over_time.periods, held.periods);
    ASSERT_GT(held.periods.size(), 3u);
    for (size_t p = 0; p < held.periods.size(); ++p) {
      for (size_t i = 0; i < held.series.size(); ++i) {
        SCOPED_TRACE(held.periods[p] + " " + held.series[i].name);
        EXPECT_EQ(std::memcmp(&charts.over_time.hours[p][i], &held.hours[p][i], sizeof(double)), 0)
            << charts.over_time.hours[p][i] << " against " << held.hours[p][i];
      }
    }
  }
}
