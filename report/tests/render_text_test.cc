// The text reports of hand-made figures: hostile texts from a log, figures
// wider than their columns, names too long for theirs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>

#include "render/render_text.h"
#include "sink_text.h"
#include "rpt_fixture.h"

namespace {

// Feeds hand-built rows and totals to the text renderers and checks the exact characters that come
// out. Small builders make the rows, one wrapper per report (summary, detailed, dump) renders them
// into a new SinkText and returns the text, and line helpers pick out a row or measure where its
// columns end. Most checks search for a fragment with its line break and blanks, so they pin the
// layout as well as the words. The sink test instead writes to the buffer layer directly, and
// ignores SIGPIPE for the whole process until it puts the old handler back.
Figures MakeFigures(int64_t count, double hours, int64_t keys) {
  Figures f;
  f.count = count;
  f.hours = hours;
  f.keys = keys;
  return f;
}

// One log, LOG.DAT, of the PC named LOG. A test that needs several logs pushes more entries,
// because the detailed report adds its PC lines only when the heading lists more than one. The
// entry is filled by position, so it depends on the order of the log's fields.
ReportHeading Heading(const char* title) {
  ReportHeading h;
  h.title = title;
  h.logs = {{"LOG.DAT", "", 0, "", "", "LOG"}};
  return h;
}

std::string Summarize(const Summary& summary, const ReportHeading& heading = Heading("summary")) {
  SinkText out;
  RenderTextSummary(heading, summary, out.sink);
  return out.Text();
}

std::string Detail(const std::vector<DetailedRow>& rows,
                   const ReportHeading& heading = Heading("detailed")) {
  SinkText out;
  RenderTextDetailed(heading, rows, out.sink);
  return out.Text();
}

DetailedRow UserRow(const std::string& account) {
  DetailedRow row;
  row.kind = DetailedRowKind::kUser;
  row.account = account;
  return row;
}

// The PC is the log's name up to its first dot: "PC2.LOG" gives "PC2". A name without a dot is
// kept whole, since substr takes npos as "to the end". Date and time are the same for each run, so
// rows differ only by what the caller passes.
DetailedRow RunLine(const std::string& program, std::optional<double> hours,
                   std::optional<int64_t> keys, bool rounded = false,
                   const char* log = "LOG.DAT") {
  DetailedRow row;
  row.kind = DetailedRowKind::kRun;
  row.log = log;
  row.pc = std::string(log).substr(0, std::string(log).find('.'));
  row.date = "1988-03-14";
  row.time = "09:00";
  row.program = program;
  row.hours = hours;
  row.keys = keys;
  row.keys_rounded = rounded;
  return row;
}

// Serves for both closing rows. The subtotal ends an account's runs and the total ends the report,
// so callers put them after the user row and its runs; the count also words the label, as in
// "Total, 1 run" and "Total, 0 runs".
DetailedRow TotalRow(DetailedRowKind kind, const Figures& figures) {
  DetailedRow row;
  row.kind = kind;
  row.figures = figures;
  return row;
}

std::string Dump(const std::vector<DumpRow>& rows) {
  SinkText out;
  RenderTextDump(Heading("quick dump"), rows, out.sink);
  return out.Text();
}

// The final line break yields no extra empty line: "a\nb\n" gives two lines. Only LF splits, so a
// carriage return would stay in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of text that holds part; "" when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  // The first match wins, so a part that also occurs higher up, in the heading say, picks that
  // line instead of the wanted row.
  for (const std::string& line : Lines(text)) {
    if (line.find(part) != std::string::npos) return line;
  }
  return "";
}

// Where each column of a line ends, in characters: the ends of its words.
std::vector<size_t> WordEnds(const std::string& line) {
  std::vector<size_t> ends;
  // Grows a byte at a time but is measured only where a word ends, when a character of several
  // UTF-8 bytes is complete. "MÜLLER 1.00" thus ends its words at 6 and 11, though it takes 12
  // bytes.
  std::string shown;
  for (size_t i = 0; i < line.size(); ++i) {
    shown += line[i];
    bool last_of_word = line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ');
    if (last_of_word) ends.push_back(ShownWidth(shown));
  }
  return ends;
}

// The text with a NUL needs its length spelled out, or the string would stop at "NUL". The C1 text
// is split in two literals because a hex escape takes as many hex digits as follow, and would
// swallow the "31".
const std::string kHostileTexts[] = {
    "\x1B]0;owned\x07",  // OSC: retitles the terminal
    "\x1B[2JWIPE",       // CSI: clears the screen
    std::string("NUL\0X", 5),
    "EVIL\r\n1990",
    "\x9B" "31mC1",  // a C1 CSI byte as it stands in the log
    "\x7F\x08\x1B",
};

}  // namespace

TEST(RenderText, NoControlCharacterOfALogReachesAnyReport) {
  Summary summary;
  std::vector<DetailedRow> detailed;
  std::vector<DumpRow> rows;
  // Each text goes everywhere a log's text can reach a report: account, program name and raw dump
  // line. One loop can then make the same checks on all three reports.
  for (const std::string& text : kHostileTexts) {
    UserSummary user;
    user.account = text;
    user.figures = MakeFigures(1, 1, 10);
    user.programs.push_back({text + ".EXE", MakeFigures(1, 1, 10)});
    summary.users.push_back(user);
    detailed.push_back(UserRow(text));
    detailed.push_back(RunLine(text, 1.0, 10));
    detailed.push_back(TotalRow(DetailedRowKind::kSubtotal, MakeFigures(1, 1, 10)));
    DumpRow row;
    row.log = "LOG.DAT";
    row.raw = "1988 03 14  09 00 I>    10  1.00000 " + text;
    rows.push_back(row);
  }
  // Six texts, each with 1 run, 1 hour and 10 keystrokes, so the totals agree with the rows.
  summary.total = MakeFigures(6, 6, 60);
  detailed.push_back(TotalRow(DetailedRowKind::kTotal, summary.total));
  for (const std::string& text : {Summarize(summary), Detail(detailed), Dump(rows)}) {
    EXPECT_FALSE(HasRawControl(text)) << text;
    // A control byte is shown as the character at U+2400 plus its value: 1Bh as U+241B, 07h as
    // U+2407, 00h as U+2400. The rest of the text stays, so the reader still sees what the log
    // held.
    EXPECT_NE(text.find("\u241B]0;owned\u2407"), std::string::npos) << text;
    EXPECT_NE(text.find("\u241B[2JWIPE"), std::string::npos);
    EXPECT_NE(text.find("NUL\u2400X"), std::string::npos);
    EXPECT_NE(text.find("EVIL\u240D\u240A1990"), std::string::npos);
    EXPECT_NE(text.find("\u00A231mC1"), std::string::npos);  // 9Bh is the cent sign in 437
    // The footnote says what the pictures are.
    EXPECT_NE(text.find("\u241B and the like: a control character"), std::string::npos);
  }
}

TEST(RenderText, TextsAreDecodedFromTheCodePageAndLaidOutByCharacters) {
  Summary summary;
  UserSummary user;
  user.account = "M\x81LLER";
  user.figures = MakeFigures(1, 1, 10);
  user.programs.push_back({"\x9B" "BOX\xB3.EXE", MakeFigures(1, 1, 10)});
  summary.users.push_back(user);
  summary.total = user.figures;
  std::string text = Summarize(summary);
  std::string line = LineWith(text, "M\u00FCLLER");
  ASSERT_NE(line, "") << text;
  // The first three words are "User or account", so the figure columns are words 3 to 9. The last
  // one, the unknown count, is blank in this row, which is why its last figure must end under word
  // 8.
  std::string header = LineWith(text, "User or account");
  // The figures stand under their headings, counted in characters.
  EXPECT_EQ(WordEnds(line).back(), WordEnds(header)[8]) << text;
  EXPECT_NE(text.find("  \u00A2BOX\u2502.EXE "), std::string::npos) << text;

  ReportHeading heading = Heading("summary");
  // Byte 9Bh is the cent sign in code page 437 but ø in 850, while B3h is the same box line in
  // both. Only the first character of the name may change, which shows that the heading's code
  // page is the one used.
  heading.code_page = CodePage::k850;
  text = Summarize(summary, heading);
  EXPECT_NE(text.find("  \u00F8BOX\u2502.EXE "), std::string::npos) << text;
  EXPECT_NE(text.find("Texts:    code page 850\n"), std::string::npos) << text;
  // The default code page leaves the heading as it always was.
  EXPECT_EQ(Summarize(summary).find("code page"), std::string::npos);
}

TEST(RenderText, WideFiguresAreNeverCutAndNeverRunTogether) {
  Summary summary;
  UserSummary user;
  user.account = "ADMIN";
  user.figures = MakeFigures(24279, 123456789.5, 335540000000);
  // A name that fills its column, then a five-digit run count.
  user.programs.push_back({"C:\\ACCOUNTS\\PAYROLL\\", MakeFigures(24279, 123456789.5,
                                                                   335540000000)});
  summary.users.push_back(user);
  summary.total = user.figures;
  // Nine digits here against five in the rows above: the runs column has to widen for the total as
  // well, not just for the rows before it.
  summary.total.count = 200000000;
  summary.total.unknown = 123456789;
  std::string text = Summarize(summary, [] {
    ReportHeading h = Heading("summary");
    h.selection.program = "X";  // the runs column shows on user rows too
    return h;
  }());
  std::string program = LineWith(text, "C:\\ACCOUNTS");
  // The name has 20 characters, all its column holds, so the blank before 24279 is the one thing
  // that parts name from figure. The next check looks for the two run together.
  EXPECT_NE(program.find(" 24279 "), std::string::npos) << text;
  EXPECT_EQ(program.find("\\24279"), std::string::npos) << text;
  EXPECT_NE(program.find(" 123456789.50 "), std::string::npos) << text;
  EXPECT_NE(program.find(" 335540000000 "), std::string::npos) << text;
  // Every column widened alike: the rows' figures end under their headings.
  std::vector<size_t> heads = WordEnds(LineWith(text, "User or account"));
  std::vector<size_t> total = WordEnds(LineWith(text, "Total"));
  // The label and seven figures. Setting the unknown count above fills the last column too, so
  // each figure has a heading to be compared with: one word is skipped in the total row, three in
  // the heading.
  ASSERT_EQ(total.size(), 8u) << text;
  EXPECT_EQ(std::vector<size_t>(total.begin() + 1, total.end()),
            std::vector<size_t>(heads.begin() + 3, heads.end()))
      << text;
  EXPECT_NE(LineWith(text, "Total").find(" 123456789"), std::string::npos);
  // The rules span the wider rows.
  EXPECT_EQ(LineWith(text, "-----").size(), LineWith(text, "Total").size() - 1) << text;

  Figures sum = MakeFigures(1, 123456789.5, 335540000000);
  text = Detail({UserRow("ADMIN"), RunLine("SORT.EXE", 123456789.5, 335540000000, true),
                 TotalRow(DetailedRowKind::kSubtotal, sum), TotalRow(DetailedRowKind::kTotal, sum)});
  std::string run = LineWith(text, "SORT.EXE");
  EXPECT_NE(run.find(" 123456789.50 "), std::string::npos) << text;
  // The star stands right after a rounded count and needs a place of its own even when the figure
  // overflows its column. The total below carries no such mark, so a blank follows its figure.
  EXPECT_NE(run.find(" 335540000000* "), std::string::npos) << text;
  std::string total_line = LineWith(text, "Total, 1 run");
  EXPECT_NE(total_line.find(" 123456789.50 "), std::string::npos) << text;
  EXPECT_NE(total_line.find(" 335540000000 "), std::string::npos) << text;
}

TEST(RenderText, LongNamesKeepTheirEndAndTwoNamesNeverShowAsOne) {
  // 30 characters each: the first two differ only at the end, the last two
  // only in the middle.
  const char* const kNames[] = {
      "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE",
      "C:\\ACCOUNTS\\PAYROLL\\PAYRUX.EXE",
      "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EX",
      "C:\\ACCOUNTX\\PAYROLL\\PRINTCHK.EX",
  };
  Summary summary;
  UserSummary user;
  user.account = "A VERY LONG ACCOUNT NAME/NORTH";
  user.figures = MakeFigures(4, 4, 40);
  for (const char* name : kNames) user.programs.push_back({name, MakeFigures(1, 1, 10)});
  summary.users.push_back(user);
  summary.total = user.figures;
  std::string text = Summarize(summary);
  // Different ends: shortened, marked at the start, the file name kept.
  EXPECT_NE(text.find("\n  \u2026\\PAYROLL\\PAYRUN.EXE    1 "), std::string::npos) << text;
  // A shortened name takes 20 characters, the mark and the last 19 of the path. PAYRUN.EXE and
  // PAYRUX.EXE lie within those 19, so the two rows still differ.
  EXPECT_NE(text.find("\n  \u2026\\PAYROLL\\PAYRUX.EXE    1 "), std::string::npos) << text;
  // An account is never cut to its end: whole on its own line.
  EXPECT_NE(text.find("\nA VERY LONG ACCOUNT NAME/NORTH\n" + std::string(33, ' ') + "4.00 "),
            std::string::npos)
      << text;
  // The same end: each whole on its own line, its figures under it.
  for (const char* name : {kNames[2], kNames[3]}) {
    // These two differ only in their eleventh character, S or X, so both would shorten to
    // "…PAYROLL\PRINTCHK.EX". That clash is what makes the report give them whole.
    std::string whole = std::string("\n  ") + name + "\n                          1 ";
    EXPECT_NE(text.find(whole), std::string::npos) << name << "\n" << text;
  }
  // No two rows show the same label.
  std::vector<std::string> labels;
  for (const std::string& line : Lines(text)) {
    // Picks the program rows: indented by two, with something beyond byte 22. Figures alone under
    // a long name are blank at the third byte and drop out. The length test comes first because
    // substr throws when it starts past the end.
    if (line.size() > 24 && line.substr(22).find_first_not_of(' ') != std::string::npos &&
        line[0] == ' ' && line[2] != ' ') {
      // Bytes, not characters: the mark takes three, so a shortened label loses its last two
      // characters here. "PAYRUN.E" and "PAYRUX.E" still tell the rows apart.
      labels.push_back(line.substr(0, 22));
    }
  }
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end()) << text;

  // The detailed report, written as it goes, shows a long program whole.
  Figures sum = MakeFigures(1, 1, 10);
  text = Detail({UserRow("ADMIN"), RunLine(kNames[2], 1.0, 10),
                 TotalRow(DetailedRowKind::kSubtotal, sum), TotalRow(DetailedRowKind::kTotal, sum)});
  // The figures move to the next line, under the columns they would have had: 45 blanks, then the
  // hours. The second 10 is keystrokes per hour, 10 over 1.00.
  EXPECT_NE(text.find(std::string("\n  1988-03-14  09:00  ") + kNames[2] + "\n" +
                      std::string(45, ' ') + "      1.00          10         10\n"),
            std::string::npos)
      << text;
}

TEST(RenderText, AnAccountWhoseEndIsForgedIsShownWhole) {
  // The end of this text reads like a line of the log's dump.
  const std::string forged = "EVIL\r\n1990 05 07  09 00 I>  9999 99.00000 FAKE";
  Summary summary;
  UserSummary user;
  user.account = forged;
  user.figures = MakeFigures(1, 2, 20);
  user.programs.push_back({"C:\\VERY\\LONG\\PATH\\OF\\A\\PROGRAM.EXE", MakeFigures(1, 2, 20)});
  summary.users.push_back(user);
  summary.total = user.figures;
  std::string text = Summarize(summary);
  // The CR and LF come out as pictures, so the account stays on one line and its second half
  // cannot begin a line of its own.
  EXPECT_NE(text.find("\nEVIL\u240D\u240A1990 05 07  09 00 I>  9999 99.00000 FAKE\n" +
                      std::string(33, ' ') + "2.00 "),
            std::string::npos)
      << text;
  // The label column has 22 characters. Cut to its end, this account would be the mark and the
  // last 21 characters, which start at the ">" of the forged record.
  EXPECT_EQ(text.find("\n\u2026>"), std::string::npos) << text;
  // A program path still keeps its end.
  EXPECT_NE(text.find("\n  \u2026TH\\OF\\A\\PROGRAM.EXE "), std::string::npos) << text;
}

TEST(RenderText, AReportWithNothingInItSaysSo) {
  Summary summary;
  EXPECT_NE(Summarize(summary).find("\n(nothing matched the selection)\n"), std::string::npos);
  EXPECT_NE(Detail({TotalRow(DetailedRowKind::kTotal, {})}).find("\n(nothing matched the selection)\n"),
            std::string::npos);
  EXPECT_NE(Dump({}).find("\n(nothing matched the selection)\n\n0 lines\n"), std::string::npos);
  // Its total is a known nothing, 0 hours and 0 keystrokes in their columns.
  EXPECT_NE(Summarize(summary).find("\nTotal" + std::string(28, ' ') + "0.00" +
                                    std::string(16, ' ') + "0\n"),
            std::string::npos)
      << Summarize(summary);
  // The label's 13 characters, 38 blanks and "0.00" end at column 55, where a run's hours end;
  // twelve more reach the keystrokes at 67.
  std::string detailed = Detail({TotalRow(DetailedRowKind::kTotal, {})});
  EXPECT_NE(detailed.find("\nTotal, 0 runs" + std::string(38, ' ') + "0.00" +
                          std::string(11, ' ') + "0\n"),
            std::string::npos)
      << detailed;
}

TEST(Sink, WritesEverythingInOrderAndKeepsTheFirstError) {
  SinkText out;
  // One and a half buffers, so it cannot be held whole. The "a" still waiting in the buffer has to
  // go out before it, and the "b" after it.
  std::string big(3 * kSinkBufferSize / 2, 'x');
  WriteSink(out.sink, "a");
  WriteSink(out.sink, big);
  WriteSink(out.sink, "b");
  EXPECT_EQ(out.Text(), "a" + big + "b");

  // As in tavixrpt itself, a closed pipe is an error to see, not a signal.
  void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write to the pipe fails with EPIPE. SIGPIPE must already be ignored by
  // then, or its default action would end the test program.
  close(fds[0]);
  Sink sink;
  sink.fd = fds[1];
  WriteSink(sink, big);  // more than the buffer: written at once, to a closed pipe
  EXPECT_TRUE(SinkFailed(sink));
  EXPECT_EQ(sink.error, EPIPE);
  // The failure sticks: a later flush reports it again, so a caller may check once at the end
  // instead of after each write.
  EXPECT_FALSE(FlushSink(sink));
  close(fds[1]);
  std::signal(SIGPIPE, old);
}

TEST(RenderText, AnUnknownKeystrokeCountIsMarkedNeverShownAsAFigure) {
  Summary summary;
  UserSummary user;
  user.account = "ADMIN";
  user.figures = MakeFigures(2, 2, 500);
  // The shown figure is the known 500 plus 100,000,000 for the one unknown count: ≥100000500.
  user.figures.keys_unknown = 1;  // a lone k: at least 100,000,000
  user.programs.push_back({"SORT.EXE", MakeFigures(1, 1, 500)});
  summary.users.push_back(user);
  summary.total = user.figures;
  std::string text = Summarize(summary);
  // The known part with its mark; no share or keys per hour of an unknown sum.
  EXPECT_NE(text.find("\nADMIN                            2.00 100.0 \u2265100000500\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nTotal                            2.00 100.0 \u2265100000500\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\u2265 the least a keystroke figure can be: it holds counts that the dump"
                      " gave\nas a lone k"),
            std::string::npos)
      << text;

  DetailedRow run = RunLine("SORT.EXE", 1.0, std::nullopt);
  // The missing count and this flag go together: with no known part, the run shows the bare
  // minimum, ≥100000000. The sum below does the same with 0 known keystrokes and one unknown
  // count.
  run.keys_unknown = true;
  Figures sum = MakeFigures(1, 1, 0);
  sum.keys_unknown = 1;
  text = Detail({UserRow("ADMIN"), run, TotalRow(DetailedRowKind::kSubtotal, sum),
                 TotalRow(DetailedRowKind::kTotal, sum)});
  EXPECT_NE(text.find("  1988-03-14  09:00  SORT.EXE                      1.00  \u2265100000000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nTotal, 1 run                                       1.00  \u2265100000000\n"),
            std::string::npos)
      << text;
}

TEST(RenderText, ADetailedReportOfSeveralLogsNamesThePcOfEachRun) {
  ReportHeading heading = Heading("detailed");
  heading.logs.push_back({"PC2.LOG", "", 0, "", "", "PC2"});
  Figures sum = MakeFigures(3, 3, 30);
  // A PC line is due where the PC changes from the run before: ahead of A.EXE and C.EXE, but not
  // of B.EXE, which shares A's log.
  std::string text = Detail({UserRow("ADMIN"), RunLine("A.EXE", 1.0, 10, false, "LOG.DAT"),
                             RunLine("B.EXE", 1.0, 10, false, "LOG.DAT"),
                             RunLine("C.EXE", 1.0, 10, false, "PC2.LOG"),
                             TotalRow(DetailedRowKind::kSubtotal, sum),
                             TotalRow(DetailedRowKind::kTotal, sum)},
                            heading);
  EXPECT_NE(text.find("ADMIN\n  PC: LOG\n  1988-03-14  09:00  A.EXE "), std::string::npos)
      << text;
  EXPECT_NE(text.find("B.EXE                         1.00          10         10\n"
                      "  PC: PC2\n  1988-03-14  09:00  C.EXE "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Log:      PC2.LOG (PC PC2)\n"), std::string::npos) << text;
  // One log: no PC lines.
  text = Detail({UserRow("ADMIN"), RunLine("A.EXE", 1.0, 10), TotalRow(DetailedRowKind::kTotal, sum)});
  // Searches the whole text, so the heading too must leave out the PC when there is one log.
  EXPECT_EQ(text.find("PC"), std::string::npos) << text;
}

TEST(RenderText, ARunCountThatFillsItsColumnKeepsABlankAfterTheName) {
  Summary summary;
  UserSummary user;
  user.account = "ADMIN";
  user.figures = MakeFigures(3, 3, 30);
  // Indent 2, name 20 and count 5 make 27, exactly where the Runs heading ends, so no blank would
  // be left. The name is cut to 19 characters, mark included.
  user.programs.push_back({"C:\\ACCOUNTS\\PAYROLL\\", MakeFigures(24279, 1, 10)});
  // Four digits leave room as they are, so this row shows that only the crowded name is shortened
  // and both counts still end at column 27.
  user.programs.push_back({"SORT.EXE", MakeFigures(1234, 1, 10)});
  summary.users.push_back(user);
  summary.total = user.figures;
  std::string text = Summarize(summary);
  // The columns keep their width; the name gives way by one character.
  EXPECT_NE(text.find("\n  \u2026\\ACCOUNTS\\PAYROLL\\ 24279      1.00 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  SORT.EXE             1234      1.00 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nUser or account        Runs     Hours "), std::string::npos) << text;
}

TEST(RenderText, TheLogListShowsNamesSafelyAndKeepsFiguresApart) {
  StoredLog a;
  a.id = 1;
  a.name = "PC1.LOG";
  a.real_path = "/data/PC1.LOG";
  a.records = 1234;
  a.first_date = "1988-03-14";
  a.last_date = "1988-05-20";
  a.imported_at = "2026-12-23 23:10:05";
  a.pc = "PC1";
  StoredLog b;
  b.id = 12345;
  // The name and the PC both carry an escape sequence, and the PC, the id and the record count
  // fill or overflow their columns. One blank must still part each from what follows.
  b.name = "EVIL\x1B[2J.LOG";
  b.real_path = b.name;
  b.records = 123456789012;
  b.imported_at = "2026-12-23 23:11:00";
  b.pc = "EVIL\x1B[2J-A-LONG-ONE";  // a PC name is a file's: any byte
  SinkText out;
  RenderTextStoredLogs({a, b}, out.sink);
  std::string text = out.Text();
  EXPECT_FALSE(HasRawControl(text)) << text;
  // The real path differs from the name here, so it gets a line of its own, set under the name.
  EXPECT_NE(text.find("\n1    1234      1988-03-14  1988-05-20  2026-12-23 23:10:05  PC1        "
                      "PC1.LOG\n"
                      "                                                                       "
                      "/data/PC1.LOG\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n12345 123456789012 "), std::string::npos) << text;
  EXPECT_NE(text.find(" EVIL\u241B[2J-A-LONG-ONE EVIL\u241B[2J.LOG\n"), std::string::npos) << text;
}

TEST(RenderText, ALogNameThatReadsLikeARowOfTheReportIsQuoted) {
  Summary summary;
  UserSummary none;  // no account
  none.figures = MakeFigures(1, 1, 10);
  UserSummary forged;
  // The very words the report uses for a run without an account. The real label stays bare and the
  // log's text gets quotation marks, so a reader can tell the two rows apart.
  forged.account = "(no account)";
  forged.figures = MakeFigures(1, 1, 10);
  forged.programs.push_back({"(DOS prompt)", MakeFigures(1, 1, 10)});
  // Gives this user a real DOS prompt row beside the program of that name, so both forms have to
  // appear under one account.
  forged.dos_prompt = MakeFigures(1, 1, 10);
  summary.users = {none, forged};
  summary.total = MakeFigures(2, 2, 20);
  std::string text = Summarize(summary);
  EXPECT_NE(text.find("\n(no account)                     1.00 "), std::string::npos) << text;
  // The quotation marks count as two characters of the label, so two fewer blanks follow and the
  // hours still end in the same column. The leading line break keeps the search for the bare label
  // from matching this row.
  EXPECT_NE(text.find("\n\u201C(no account)\u201D                   1.00 "), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  \u201C(DOS prompt)\u201D          1 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  (DOS prompt)            1 "), std::string::npos) << text;
}
