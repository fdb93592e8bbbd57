// Shared accounts: the times one account (grouped as the summary groups
// it: its spellings that fold alike in the code page, shown in the one
// seen most) was in use on two PCs at once.
//
// An interval is an I line (kind 1): it starts at the minute the dump
// shows (the record's seconds are not stored) and lasts the hours stored
// with it, cut to whole minutes, so that it never ends past the minute of
// the record that closed it, where the log's next interval begins. What
// the dump left blank is known only as far as the interval's runs and
// returns add up (hours raised to their sum, flag 16: its end is later, or
// not known), and an interval with no hours at all is known to start and
// no further: it overlaps nothing. Two intervals overlap when they have a
// minute in common; touching ones (one ends as the other begins) do not.
// S lines open intervals of no account, which no one can share.
//
// With a program selected the intervals are that program's runs (P lines)
// under an account: two PCs running it under one account at once. The
// dates select intervals by the date they count on, as every report does
// (an overlap is in the range when both its intervals are), and the user
// selects accounts.
//
// The intervals come from SQL ordered by account and start, and are swept
// in that order, keeping only the intervals of the account in hand that
// have not ended yet (on sound logs, at most one a PC): memory does not
// grow with the number of intervals. Each pair of intervals on two PCs is
// an overlap, so three PCs at once give three pairs. Two intervals of one
// account on one PC at once are no overlap: a sound log cannot hold them
// (each interval ends where the next begins), so a log that does (its
// clock set back) gets a note.

#ifndef REPORT_QUERY_OVERLAP_QUERIES_H_
#define REPORT_QUERY_OVERLAP_QUERIES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/report_model.h"
#include "store/sqlite_db.h"

// An interval of the account in hand that has not ended yet.
struct OpenInterval {
  int64_t pc = 0;              // the PC's number (the same for the same PC)
  int64_t start = 0, end = 0;  // minutes on the logs' day numbers
  OverlapSide side;            // as its rows show it
};

struct OverlapCursor {
  Db* db = nullptr;
  // The chosen logs by their place (from 1): the PC's number and name.
  std::vector<std::pair<int64_t, std::string>> pcs;
  Statement statement;
  // Over all dates the spellings the accounts show come from the sums.
  bool from_sums = false;
  Statement spellings;
  bool have_spelling = false;       // a row of spellings stepped, not yet passed
  std::string error;
  bool started = false;             // an account is in hand
  bool sorted = false;              // the statement was stepped (and sorted)
  bool swept = false, done = false;
  std::string fold;                 // of the account in hand
  std::string account;              // its spelling shown
  std::vector<OpenInterval> open;   // its intervals not ended, by start
  // The interval in hand: its pairs with open[next_open...] are handed out
  // one a row, each made in the caller's row (no copy kept between), and
  // then it joins the open ones.
  OpenInterval hand;
  bool in_hand = false;
  size_t next_open = 0;
  int64_t intervals = 0;            // of the selection, swept so far
  OverlapRow account_total, total;
  Statement totals;                 // the kAccount rows, kept in temp.kit_overlap_totals
  Statement add_total;
};

// Opens the overlaps of the logs in temp.chosen within the selection.
bool OpenOverlapRows(Db& db, const Selection& selection, OverlapCursor& cursor);
// False at the end, or on a failure with cursor.error set.
bool NextOverlapRow(OverlapCursor& cursor, OverlapRow& row);

// The day number of a stored yyyymmdd in SQL, as the log's reader counts
// days (ToDayNumber): consecutive for consecutive days of the calendar, and
// a date that is no day of it (Feb 30, month 13) has the number of the day
// it runs into. Intervals are ordered by it, not by the yyyymmdd.
#define KIT_DAY_NUMBER(d)                                                       \
  " (CASE WHEN " d " / 100 % 100 > 2"                                           \
  " THEN (" d " / 10000) * 1461 / 4 + (" d " / 100 % 100 + 1) * 306001 / 10000" \
  " ELSE (" d " / 10000 - 1) * 1461 / 4 + (" d " / 100 % 100 + 13) * 306001 / 10000" \
  " END + " d " % 100)"

// The days since 1970-01-01 (report_periods.h) of such a day number.
int64_t DaysOfLogDayNumber(int64_t day_number);

#endif  // REPORT_QUERY_OVERLAP_QUERIES_H_
