// The SQL fragments every query of the lines within a selection is made of,
// written once. Every statement takes ?1 from and ?2 the day after to
// (yyyymmdd of the date a line counts on, its interval's; NULL when open):
// a range ends where the next day begins, so that a date the log holds that
// is no day of the calendar (Feb 30, month 13, day 0) falls in exactly one
// of two ranges that meet; ?3 the user's and ?4 the program's GLOB pattern
// (NULL: all), ?5 the code page names are folded in (cp_fold). Lines are
// read through the id ranges of the chosen logs: the primary key is the
// index every report needs. PrepareForSelection (report_queries.h) binds
// them.

#ifndef REPORT_QUERY_LINE_SQL_H_
#define REPORT_QUERY_LINE_SQL_H_

#include "store/dump_fields.h"  // KIT_SQL and the flags of a line

// The lines of the logs of a table like temp.chosen (log_id, name), read
// in the order of its rows.
#define KIT_LINES_OF(chosen)                                                    \
  " FROM " chosen " c CROSS JOIN logs g ON g.id = c.log_id"                    \
  " CROSS JOIN lines l ON l.id BETWEEN g.first_line AND g.last_line"
#define KIT_LINES KIT_LINES_OF("temp.chosen")
#define KIT_WHERE                                                               \
  " WHERE (?1 IS NULL OR l.iday >= ?1) AND (?2 IS NULL OR l.iday < ?2)"       \
  " AND (?3 IS NULL OR l.account_id IN"                                       \
  " (SELECT id FROM names WHERE cp_fold(spelling, ?5) GLOB ?3))"
#define KIT_PROGRAM                                                             \
  " (?4 IS NULL OR l.name_id IN (SELECT id FROM names"                          \
  " WHERE cp_fold(spelling, ?5) GLOB ?4 OR cp_fold_base(spelling, ?5) GLOB ?4))"
// Count, unknown, hours, keys, keys_rounded, keys_unknown (ReadFigures).
#define KIT_FIGURES                                                             \
  " COUNT(*),"                                                                 \
  " IFNULL(SUM(l.hours IS NULL OR (l.flags & " KIT_SQL(KIT_FLAG_LEAST) ") <> 0), 0),"   \
  " TOTAL(l.hours), IFNULL(SUM(l.keys), 0),"                                   \
  " IFNULL(MAX(l.flags & " KIT_SQL(KIT_FLAG_ROUNDED) "), 0),"                  \
  " IFNULL(SUM((l.flags & " KIT_SQL(KIT_FLAG_LONE_K) ") <> 0), 0)"
// The same selection of the sums made at import (summary over all dates).
#define KIT_SUMS_WHERE                                                          \
  " ?1 IS NULL AND ?2 IS NULL"                                                  \
  " AND (?3 IS NULL OR s.account_id IN"                                        \
  " (SELECT id FROM names WHERE cp_fold(spelling, ?5) GLOB ?3))"                \
  " AND (?4 IS NULL OR (s.kind = " KIT_SQL(KIT_KIND_P) " AND s.name_id IN"                            \
  " (SELECT id FROM names"                                                      \
  " WHERE cp_fold(spelling, ?5) GLOB ?4 OR cp_fold_base(spelling, ?5) GLOB ?4)))"

#endif  // REPORT_QUERY_LINE_SQL_H_
