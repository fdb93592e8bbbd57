// tavixrpt serve as a client meets it, over a socket on loopback: the pages
// and their formats with the command line's figures, every parameter
// checked as the command line checks it, the limits of a request (a slow
// client, a megabyte of address, a thousand parameters, a path out of the
// tree, a POST), the headers of every answer, an import seen on the next
// request, a damaged database said as such, and SIGTERM and SIGINT.

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <iterator>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "../../tests/log_builder.h"
#include "../../tests/tool_runner.h"
#include "serve_fixture.h"

namespace {

constexpr int kPageSize = 16384;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ToolResult Rpt(const TempDir& dir, const std::vector<std::string>& args) {
  return RunTool({TAVIXRPT_PATH, args, dir.path(), "", ""});
}

// Two accounts over two weeks, one with a name that is markup, and runs
// of three programs.
LogBuilder OfficeLog(int runs_per_day = 3) {
  LogBuilder log;
  for (int day = 0; day < 10; ++day) {
    log.Date(1990, 3, 5 + day);
    log.S("07:00:00", 0, "BOOT");
    log.I("08:00:00", 10, day % 2 ? "OPS/BUDGET" : "<b onmouseover=x>&amp;\"'");
    for (int run = 0; run < runs_per_day; ++run) {
      char start[16], end[16];
      std::snprintf(start, sizeof start, "%02d:%02d:00", 8 + run / 6, 1 + run % 6 * 9);
      std::snprintf(end, sizeof end, "%02d:%02d:30", 8 + run / 6, 5 + run % 6 * 9);
      log.P(start, 5, run % 3 == 0 ? "C:\\WP\\WP.EXE" : run % 3 == 1 ? "LEDGER.EXE" : "DBASE.EXE")
          .D(end, static_cast<uint32_t>(100 + 10 * run + day));
    }
  }
  return log;
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("OFFICE.LOG", OfficeLog().str());
    ToolResult made = Rpt(dir_, {"--db", db(), "OFFICE.LOG"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string db() const { return dir_.File("t.db"); }
  void StartServer() { ASSERT_TRUE(server_.Start({"--db", db()})) << server_.said; }
  // What the command line makes of the same selection over every log.
  std::string Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", db(), "--all"});
    ToolResult r = Rpt(dir_, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  TempDir dir_;
  ServerProcess server_;
};

// The whole-range total row of an html summary, its tags left out.
std::string TotalRow(const std::string& html) {
  std::smatch m;
  static const std::regex kTotal("<tr class=\"total\"><td>Total</td>(.*?)</tr>");
  if (!std::regex_search(html, m, kTotal)) return "";
  return std::regex_replace(m[1].str(), std::regex("<[^>]*>"), "|");
}

}  // namespace

TEST_F(ServeTest, PagesHoldTheCommandLinesFigures) {
  StartServer();
  // The csv and json of a page are the command line's report, byte for byte.
  struct Case {
    const char* target;
    std::vector<std::string> cli;
  };
  const Case cases[] = {
      {"/summary.csv", {"--format", "csv"}},
      {"/user.csv?user=OPS%2FBUDGET", {"--format", "csv", "--user", "OPS/BUDGET"}},
      {"/program.json?program=LEDGER.EXE&by=week", {"--format", "json", "--program", "LEDGER.EXE", "--by", "week"}},
      {"/period?from=1990-03-05&to=1990-03-11&format=csv&sort=hours&top=1",
       {"--format", "csv", "--from", "1990-03-05", "--to", "1990-03-11", "--sort", "hours", "--top", "1"}},
      {"/runs.csv?user=OPS%2FBUDGET", {"--format", "csv", "--report", "detailed", "--user", "OPS/BUDGET"}},
      {"/runs.json?program=DBASE.EXE", {"--format", "json", "--report", "detailed", "--program", "DBASE.EXE"}},
  };
  for (const Case& c : cases) {
    HttpReply reply = Get(server_.port, c.target);
    EXPECT_EQ(reply.status, 200) << c.target << reply.body;
    EXPECT_EQ(reply.body, Cli(c.cli)) << c.target;
  }
  // An html page's figures are those of tavixrpt --format html.
  for (const char* user : {"", "OPS/BUDGET"}) {
    std::string target = *user ? "/user?user=OPS%2FBUDGET" : "/";
    std::vector<std::string> cli = {"--format", "html"};
    if (*user) cli.insert(cli.end(), {"--user", user});
    HttpReply page = Get(server_.port, target);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(TotalRow(page.body), "");
    EXPECT_EQ(TotalRow(page.body), TotalRow(Cli(cli))) << target;
  }
  HttpReply xlsx = Get(server_.port, "/summary.xlsx");
  EXPECT_EQ(xlsx.status, 200);
  EXPECT_EQ(xlsx.body.substr(0, 2), "PK");
  EXPECT_EQ(xlsx.Header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

TEST_F(ServeTest, NamesLinkToThePagesBehindThemAndStayInert) {
  StartServer();
  HttpReply page = Get(server_.port, "/");
  ASSERT_EQ(page.status, 200);
  // The account named as markup is text, in the cell and in its link.
  EXPECT_FALSE(Contains(page.body, "<b onmouseover"));
  EXPECT_TRUE(Contains(page.body, "&lt;b onmouseover=x&gt;&amp;amp;&quot;&#39;"));
  EXPECT_TRUE(Contains(page.body, "href=\"/user?user=%3Cb%20onmouseover%3Dx%3E%26amp%3B%22%27&amp;by=week\""));
  EXPECT_TRUE(Contains(page.body, "href=\"/program?user=OPS%2FBUDGET&amp;program=C%3A%5CWP%5CWP.EXE&amp;by=week\""));
  EXPECT_TRUE(Contains(page.body, "href=\"/runs?user=OPS%2FBUDGET&amp;program=LEDGER.EXE\""));
  EXPECT_TRUE(Contains(page.body, "<form class=\"selection\" method=\"get\" action=\"/\">"));
  // A chart's bar leads where its name does.
  EXPECT_TRUE(Contains(page.body, "<a href=\"/user?user=OPS%2FBUDGET&amp;by=week\"><g><title>OPS/BUDGET:"));
  EXPECT_TRUE(Contains(page.body, "<a href=\"/program?program=LEDGER.EXE&amp;by=week\"><g><title>LEDGER.EXE:"));
  // A column of the hours over time (by day here) leads to its day.
  EXPECT_TRUE(Contains(page.body, "<a href=\"/period?from=1990-03-05&amp;to=1990-03-05\"><g>"));
  EXPECT_FALSE(Contains(page.body, "<script"));
  // A week of a program's page leads to that week's days, of that program.
  HttpReply program = Get(server_.port, "/program?program=LEDGER.EXE&by=week");
  EXPECT_TRUE(Contains(program.body, "href=\"/period?from=1990-03-05&amp;to=1990-03-11&amp;program=LEDGER.EXE&amp;by=day\""))
      << program.body.substr(0, 200);
  // The command line's html links nowhere.
  EXPECT_FALSE(Contains(Cli({"--format", "html"}), "href="));
}

TEST_F(ServeTest, RefusesWhatTheCommandLineRefusesAndWhatIsNoPage) {
  StartServer();
  struct Case {
    std::string request;
    int status;
    const char* says;
  };
  const std::string thousand = [] {
    std::string q;
    for (int i = 0; i < 1000; ++i) q += (i ? "&" : "?") + std::string("a");
    return q;
  }();
  const Case cases[] = {
      {"GET /nope HTTP/1.1", 404, "no such page"},
      {"GET /../../etc/passwd HTTP/1.1", 404, "no such page"},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1", 404, "no such page"},
      {"GET /.csv HTTP/1.1", 404, "no such page"},
      {"GET /pc HTTP/1.1", 400, "the PC page needs pc=NAME"},
      {"GET /runs.xlsx HTTP/1.1", 404, "the runs have no xlsx page"},
      {"POST / HTTP/1.1", 405, "only GET and HEAD"},
      {"DELETE /runs HTTP/1.1", 405, "only GET and HEAD"},
      {"GET /?from=1990-02-30 HTTP/1.1", 400, "not a date: 1990-02-30 (give YYYY-MM-DD, e.g. 1988-03-14)"},
      {"GET /?from=1990-03-09&to=1990-03-01 HTTP/1.1", 400, "the from date 1990-03-09 is after the to date 1990-03-01"},
      {"GET /?top=0 HTTP/1.1", 400, "not a number of rows: 0 (give 1 or more)"},
      {"GET /?by=hour HTTP/1.1", 400, "no such period: hour"},
      {"GET /?sort=size HTTP/1.1", 400, "no such order: size"},
      {"GET /?month=1990-03&from=1990-03-01 HTTP/1.1", 400, "--month sets the from and to dates"},
      {"GET /?codepage=852 HTTP/1.1", 400, "no such code page: 852"},
      {"GET /?db=/etc/passwd HTTP/1.1", 400, "no such parameter: db"},
      {"GET /?all HTTP/1.1", 400, "no such parameter: all"},
      {"GET /?user=a&user=b HTTP/1.1", 400, "the parameter user is given twice"},
      {"GET /?user=a%00b HTTP/1.1", 400, "holds a NUL byte"},
      {"GET /runs?by=week HTTP/1.1", 400, "--by, --sort and --top lay out the summary"},
      {"GET /runs?page=0 HTTP/1.1", 400, "not a page number: 0"},
      {"GET /runs?weekday=someday HTTP/1.1", 400, "not a weekday: someday (give mon ... sun)"},
      {"GET /runs?hour=24 HTTP/1.1", 400, "not an hour of the day: 24 (give 0 to 23)"},
      {"GET /user?user=a&weekday=mon HTTP/1.1", 400, "--weekday and --hour choose the runs"},
      {"GET /?page=2 HTTP/1.1", 400, "only the runs are in pages"},
      {"GET /user HTTP/1.1", 400, "the user page needs user=NAME"},
      {"GET /period?from=1990-03-01 HTTP/1.1", 400, "the period page needs from= and to="},
      {"GET /?format=pdf HTTP/1.1", 400, "no such format: pdf"},
      {"GET /summary.csv?format=json HTTP/1.1", 400, "two formats"},
      {"GET /" + thousand + " HTTP/1.1", 400, "more than 16 parameters"},
      {"GET /?user=" + std::string(5000, 'x') + " HTTP/1.1", 414, "longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    HttpReply reply = SendRaw(server_.port, c.request + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string shown = c.request.substr(0, 60);
    EXPECT_EQ(reply.status, c.status) << shown;
    EXPECT_TRUE(Contains(reply.body, c.says)) << shown << ": " << reply.body;
    // Every answer, refusals too, allows no script and nothing from outside.
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << shown;
    EXPECT_TRUE(Contains(reply.Header("Content-Security-Policy"), "default-src 'none'")) << shown;
    if (c.status == 405) {
      EXPECT_EQ(reply.Header("Allow"), "GET, HEAD");
    }
  }
  // On loopback a request that names another host is another site's page
  // led here by its name (DNS rebinding): refused.
  for (const char* host : {"attacker.example", "attacker.example:80", "127.0.0.2"}) {
    HttpReply other = SendRaw(server_.port, std::string("GET /summary.csv HTTP/1.1\r\nHost: ") + host +
                                                "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(other.status, 400) << host;
    EXPECT_TRUE(Contains(other.body, "this server answers to 127.0.0.1:")) << other.body;
  }
  for (std::string host : {"localhost:" + std::to_string(server_.port), std::string("127.0.0.1")}) {
    EXPECT_EQ(SendRaw(server_.port, "GET /summary.csv HTTP/1.1\r\nHost: " + host +
                                        "\r\nConnection: close\r\n\r\n").status, 200) << host;
  }
  // A megabyte of address is refused by the server library before any page.
  HttpReply huge = SendRaw(server_.port, "GET /?user=" + std::string(1 << 20, 'x') +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(huge.status == 414 || huge.status == 0) << huge.status;
  // HEAD has the page's headers and no body.
  HttpReply head = Get(server_.port, "/", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(Get(server_.port, "/").body.size()));
  // And after all that it still serves.
  EXPECT_EQ(Get(server_.port, "/summary.csv").status, 200);
  EXPECT_TRUE(server_.Running());
}

TEST_F(ServeTest, ASlowClientIsCutAndHoldsNoOneUp) {
  StartServer();
  int slow = ConnectTo(server_.port);
  ASSERT_GE(slow, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  bool cut = false;
  for (size_t i = 0; i < request.size() && !cut; ++i) {
    cut = send(slow, &request[i], 1, MSG_NOSIGNAL) != 1;
    // Others are served meanwhile.
    if (i == 2) {
      EXPECT_EQ(Get(server_.port, "/summary.csv").status, 200);
    }
    pollfd p{slow, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      char c;
      cut = recv(slow, &c, 1, 0) <= 0;
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  close(slow);
  EXPECT_TRUE(cut);
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_EQ(Get(server_.port, "/summary.csv").status, 200);
}

// Read under SQLite's locks (its -wal and -shm beside it), or, with
// neither there, as an immutable file under a watch: either way the next
// request after an import has its figures.
// More clients than it takes, each holding a connection open and sending
// nothing: they are cut when their request is overdue, and the server
// serves again.
TEST_F(ServeTest, ManyIdleClientsCannotHoldIt) {
  StartServer();
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectTo(server_.port);
    if (fd >= 0) idle.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  HttpReply reply;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
    reply = Get(server_.port, "/summary.csv");
    if (reply.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  // Each idle one was closed by the server (one accepted late, when its
  // own time is up).
  size_t closed = 0;
  for (int fd : idle) {
    char c;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 8000) > 0 && recv(fd, &c, 1, 0) <= 0) ++closed;
    close(fd);
  }
  EXPECT_EQ(closed, idle.size());
}

TEST_F(ServeTest, AnImportIsSeenOnTheNextRequest) {
  for (bool beside_files : {true, false}) {
    SCOPED_TRACE(beside_files ? "-wal and -shm beside it" : "read as an immutable file");
    if (!beside_files) {
      server_.Stop(SIGTERM);
      dir_.Write("OFFICE.LOG", OfficeLog(4).str());
      std::filesystem::remove_all(db());
      ASSERT_EQ(Rpt(dir_, {"--db", db(), "OFFICE.LOG"}).exit_code, 0);
      std::filesystem::remove(db() + "-wal");
      std::filesystem::remove(db() + "-shm");
    }
    StartServer();
    std::string before = Get(server_.port, "/summary.csv").body;
    EXPECT_EQ(before, Cli({"--format", "csv"}));
    // Made once and kept: the same bytes again.
    EXPECT_EQ(Get(server_.port, "/summary.csv").body, before);
    LogBuilder more;
    more.Date(1991, 1, 2).S("07:00:00", 0, "BOOT").I("08:00:00", 1, "NEWCOMER")
        .P("08:01:00", 5, beside_files ? "NEW.EXE" : "OTHER.EXE").D("09:00:00", 5000);
    dir_.Write("MORE.LOG", more.str());
    ToolResult import = Rpt(dir_, {"--db", db(), "MORE.LOG"});
    ASSERT_EQ(import.exit_code, 0) << import.err;
    std::string after = Get(server_.port, "/summary.csv").body;
    EXPECT_NE(after, before);
    EXPECT_TRUE(Contains(after, "NEWCOMER"));
    EXPECT_EQ(after, Cli({"--format", "csv"}));
  }
}

// Another database renamed into its place (as --rebuild puts the new one)
// is read from the next request on, not the old file held open.
TEST_F(ServeTest, ADatabasePutInItsPlaceIsReadOnTheNextRequest) {
  StartServer();
  std::string before = Get(server_.port, "/summary.csv").body;
  LogBuilder other;
  other.Date(1992, 5, 6).S("07:00:00", 0, "BOOT").I("08:00:00", 1, "SUCCESSOR")
      .P("08:01:00", 5, "NEXT.EXE").D("09:00:00", 700);
  dir_.Write("OTHER.LOG", other.str());
  ASSERT_EQ(Rpt(dir_, {"--db", dir_.File("other.db"), "OTHER.LOG"}).exit_code, 0);
  for (const char* part : {"", "-wal", "-shm"}) {
    std::filesystem::remove(db() + part);
    if (std::filesystem::exists(dir_.File("other.db") + part)) {
      std::filesystem::rename(dir_.File("other.db") + part, db() + part);
    }
  }
  std::string after = Get(server_.port, "/summary.csv").body;
  EXPECT_NE(after, before);
  EXPECT_TRUE(Contains(after, "SUCCESSOR"));
  EXPECT_EQ(after, Cli({"--format", "csv"}));
}

TEST_F(ServeTest, ADamagedDatabaseGivesAnErrorPageNotFigures) {
  // Runs enough that the lines fill several pages.
  dir_.Write("BIG.LOG", OfficeLog(300).str());
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "BIG.LOG"}).exit_code, 0);
  std::string bytes = dir_.Read("t.db");
  ASSERT_GT(bytes.size(), 8u * kPageSize);
  size_t at = bytes.size() / kPageSize / 2 * kPageSize + 4000;
  bytes[at] = static_cast<char>(bytes[at] ^ 8);
  dir_.Write("t.db", bytes);
  StartServer();
  int refused = 0;
  for (const char* target : {"/runs.csv", "/?from=1990-03-01", "/summary.csv?by=day", "/runs?page=3"}) {
    HttpReply reply = Get(server_.port, target);
    if (reply.status == 200) continue;  // a page that does not read the damaged one
    EXPECT_EQ(reply.status, 500) << target;
    EXPECT_TRUE(Contains(reply.body, "is damaged")) << target << reply.body;
    ++refused;
  }
  EXPECT_GT(refused, 0);
}

TEST_F(ServeTest, RunsComeInPagesWithPreviousAndNext) {
  dir_.Write("BIG.LOG", OfficeLog(120).str());  // 1,200 runs more
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "BIG.LOG"}).exit_code, 0);
  StartServer();
  std::regex run_row("<tr><td class=\"(date|name)\">");
  auto rows = [&](const std::string& html) {
    return std::distance(std::sregex_iterator(html.begin(), html.end(), run_row),
                         std::sregex_iterator());
  };
  HttpReply first = Get(server_.port, "/runs");
  EXPECT_EQ(rows(first.body), 500);
  EXPECT_TRUE(Contains(first.body, "<a rel=\"next\" href=\"/runs?page=2\">"));
  EXPECT_FALSE(Contains(first.body, "rel=\"prev\""));
  HttpReply last = Get(server_.port, "/runs?page=3");
  EXPECT_EQ(rows(last.body), 1230 - 1000);
  EXPECT_TRUE(Contains(last.body, "<a rel=\"prev\" href=\"/runs?page=2\">"));
  EXPECT_FALSE(Contains(last.body, "rel=\"next\""));
  EXPECT_TRUE(Contains(last.body, "<tr class=\"total\">"));
  // The subtotals and the total count the runs of the pages before too.
  std::string whole = Cli({"--format", "html", "--report", "detailed"});
  auto figures_rows = [](const std::string& html) {
    std::string found;
    static const std::regex kRow("<tr class=\"(subtotal|total)\">.*?</tr>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), kRow); it != std::sregex_iterator(); ++it) {
      found += it->str() + "\n";
    }
    return found;
  };
  std::string last_rows = figures_rows(last.body);
  EXPECT_NE(last_rows, "");
  EXPECT_TRUE(Contains(figures_rows(whole), last_rows)) << last_rows << figures_rows(whole);
  // The pages' csv rows together are the command line's detailed csv.
  std::string joined;
  for (int page = 1; page <= 3; ++page) {
    std::string csv = Get(server_.port, "/runs.csv?page=" + std::to_string(page)).body;
    joined += page == 1 ? csv : csv.substr(csv.find('\n') + 1);
  }
  EXPECT_EQ(joined, Cli({"--format", "csv", "--report", "detailed"}));
}

// The runs of a name the code page spells its own way: matched in the
// page's code page, as on the command line (they were matched in 437).
TEST_F(ServeTest, RunsAreSelectedInThePagesCodePage) {
  LogBuilder log;
  log.Date(1990, 4, 2).S("07:00:00", 0, "BOOT").I("08:00:00", 1, "S\x9B""REN")  // 850: Ø
      .P("08:01:00", 5, "WP.EXE").D("09:00:00", 700);
  dir_.Write("NORD.LOG", log.str());
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "NORD.LOG"}).exit_code, 0);
  StartServer();
  HttpReply runs = Get(server_.port, "/runs.csv?user=S%C3%98REN&codepage=850");
  EXPECT_EQ(runs.status, 200);
  EXPECT_TRUE(Contains(runs.body, "WP.EXE")) << runs.body;
  EXPECT_EQ(runs.body, Cli({"--format", "csv", "--report", "detailed", "--codepage", "850",
                            "--user", "S\xC3\x98REN"}));
}

TEST_F(ServeTest, StopsAtOnceOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db()})) << server.said;
    int idle = ConnectTo(server.port);  // a connection open does not hold it
    std::chrono::milliseconds took{};
    int status = server.Stop(sig, &took);
    if (idle >= 0) close(idle);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_LT(took.count(), 2000);
  }
}

TEST_F(ServeTest, OptionsAndAddresses) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {{"--listen", "localhost:80"}, 1, "not an address and port: localhost:80"},
      {{"--listen", "127.0.0.1:70000"}, 1, "not an address and port"},
      {{"--listen", "::1:80"}, 1, "not an address and port"},
      {{"--bind", "x"}, 1, "serve takes --db PATH and --listen ADDR:PORT, not --bind"},
      {{"--db"}, 1, "option '--db' needs a value"},
      {{"--db", "none.db"}, 2, "no database at none.db"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Rpt(dir_, args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  }
  // Not on loopback: said, on standard error.
  ServerProcess open;
  ASSERT_TRUE(open.Start({"--db", db(), "--listen", "0.0.0.0:0"})) << open.said;
  EXPECT_TRUE(Contains(open.errors, "anyone who can reach that address can read every figure"))
      << open.errors;
  EXPECT_EQ(Get(open.port, "/summary.csv").status, 200);
  ToolResult help = Rpt(dir_, {"serve", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Contains(help.out, "tavixrpt serve [--db PATH] [--listen ADDR:PORT]"));
}

// The server writes nothing: a database of an older version is not
// migrated under it but refused at the start, with the run that brings it
// up to date, and the file stays byte for byte as it was.
TEST_F(ServeTest, AnOlderDatabaseIsRefusedNotMigrated) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/report/tests/data/v3.db", std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(old.empty());
  unlink((db() + "-wal").c_str());
  unlink((db() + "-shm").c_str());
  dir_.Write("t.db", old);
  EXPECT_FALSE(server_.Start({"--db", db()}));
  EXPECT_TRUE(Contains(server_.said, "is of an older version (3)")) << server_.said;
  EXPECT_TRUE(Contains(server_.said, "--logs")) << server_.said;
  EXPECT_EQ(dir_.Read("t.db"), old);
}

// A PC's page holds the figures of that PC's logs alone, as --pc gives
// them on the command line; the pc parameter selects on every page.
TEST_F(ServeTest, APcsPageIsThatPcsFigures) {
  dir_.Write("OTHER.LOG", OfficeLog(2).str());
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "OTHER.LOG"}).exit_code, 0);
  StartServer();
  HttpReply pc = Get(server_.port, "/pc.csv?pc=OTHER");
  ASSERT_EQ(pc.status, 200) << pc.body;
  EXPECT_EQ(pc.body, Cli({"--pc", "OTHER", "--format", "csv"}));
  EXPECT_NE(pc.body, Get(server_.port, "/summary.csv").body);
  EXPECT_EQ(Get(server_.port, "/summary.csv?pc=OFFICE").body,
            Cli({"--pc", "OFFICE", "--format", "csv"}));
  EXPECT_TRUE(Contains(Get(server_.port, "/pc?pc=OTHER").body, "name=\"pc\" value=\"OTHER\""))
      << Get(server_.port, "/pc?pc=OTHER").body.substr(0, 3000);
}

namespace {

// The seconds a run starting at date and HH:MM and lasting hours puts
// into the slot of weekday (0 Monday) and hour of day, counted afresh here
// a minute's second at a time.
int64_t SecondsInSlot(const std::string& date, const std::string& time, double hours, int weekday,
                      int hour) {
  using namespace std::chrono;
  year_month_day day{year{std::stoi(date.substr(0, 4))},
                     month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                     std::chrono::day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  int first = static_cast<int>(std::chrono::weekday{sys_days{day}}.iso_encoding()) - 1;
  int64_t start = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60;
  int64_t length = std::llround(hours * 3600), in = 0;
  for (int64_t at = start; at < start + length; ++at) {
    int64_t slot_hour = at / 3600;
    if ((first + slot_hour / 24) % 7 == weekday && slot_hour % 24 == hour) ++in;
  }
  return in;
}

const char* const kWeekdayKeys[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct GridSlot {
  std::string href;  // "" when the slot links nowhere
  double hours = 0;
};

// The slots of the first usage grid of a page, by their tooltips.
std::map<std::pair<int, int>, GridSlot> GridSlots(const std::string& html) {
  static const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};
  static const std::regex kSlot(
      "(<a href=\"([^\"]*)\">)?<g><title>([A-Za-z]+day) (\\d\\d):00-\\d\\d:00: ([0-9.,]+) hours");
  std::map<std::pair<int, int>, GridSlot> slots;
  size_t end = html.find("</svg>", html.find("by weekday and hour of day"));
  std::string grid = html.substr(0, end);
  for (auto it = std::sregex_iterator(grid.begin(), grid.end(), kSlot); it != std::sregex_iterator(); ++it) {
    int day = static_cast<int>(std::find(std::begin(kDays), std::end(kDays), (*it)[3].str()) - kDays);
    GridSlot& slot = slots[{day, std::stoi((*it)[4].str())}];
    slot.href = std::regex_replace((*it)[2].str(), std::regex("&amp;"), "&");
    slot.hours = std::stod(std::regex_replace((*it)[5].str(), std::regex(","), ""));
  }
  return slots;
}

}  // namespace

// A slot of a grid leads to the runs that put time in it, when there are
// any, spread over the hours of day they cover (across midnight into the
// next weekday, a run that ends on the hour not into the next): on a
// program's page, whose grid is of its runs, their time in the slot is
// the slot's; on the overview, whose grid is of the sessions, within it. The runs of
// a slot are the command line's --weekday and --hour.
TEST_F(ServeTest, AGridsSlotsLeadToTheRunsThatPutTimeInThem) {
  LogBuilder log;
  log.Date(1990, 3, 18).S("22:00:00", 0, "BOOT").I("22:10:00", 1, "NIGHT")
      .P("22:20:00", 5, "EDIT.EXE").D("23:00:00", 300)
      .P("23:30:00", 5, "EDIT.EXE").Date(1990, 3, 19).D("01:15:00", 900)
      .P("01:20:00", 5, "SHELL.EXE").D("01:40:00", 40).S("02:00:00", 0, "BOOT");
  dir_.Write("GRID.LOG", log.str());
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "GRID.LOG"}).exit_code, 0);
  StartServer();
  for (const std::string page : {"/program?program=EDIT.EXE", "/"}) {
    bool of_runs = page != "/";
    std::map<std::pair<int, int>, GridSlot> slots = GridSlots(Get(server_.port, page).body);
    ASSERT_EQ(slots.size(), 7u * 24u) << page;
    int linked = 0;
    for (const auto& [at, slot] : slots) {
      auto [weekday, hour] = at;
      std::string where = page + " " + std::to_string(weekday) + "/" + std::to_string(hour);
      // Every slot's runs, linked or not.
      std::string runs_of = std::string("/runs.json?") + (of_runs ? "program=EDIT.EXE&" : "") +
                            "weekday=" + kWeekdayKeys[weekday] + "&hour=" + std::to_string(hour);
      if (!slot.href.empty()) {
        ++linked;
        EXPECT_EQ("/runs.json" + slot.href.substr(5), runs_of) << where;
      }
      HttpReply runs = Get(server_.port, runs_of);
      ASSERT_EQ(runs.status, 200) << runs_of << runs.body;
      int64_t seconds = 0;
      size_t listed = 0;
      nlohmann::json listing = nlohmann::json::parse(runs.body);
      for (const auto& row : listing["rows"]) {
        if (!row.contains("program")) continue;
        int64_t in = SecondsInSlot(row["date"], row["time"], row["hours"], weekday, hour);
        EXPECT_GT(in, 0) << runs_of << " lists " << row.dump();
        seconds += in;
        ++listed;
      }
      EXPECT_EQ(!slot.href.empty(), listed > 0) << where;
      if (of_runs) {
        EXPECT_NEAR(static_cast<double>(seconds) / 3600, slot.hours, 0.005) << where;
      } else {
        EXPECT_LE(static_cast<double>(seconds) / 3600, slot.hours + 0.005) << where;
      }
    }
    // The night's runs: Sunday 22 and 23, Monday 0 and 1; the office's mornings.
    EXPECT_GE(linked, of_runs ? 4 : 5) << page;
  }
  // A session's hour with no run in it (07:00, before the login) has time
  // and no link.
  std::map<std::pair<int, int>, GridSlot> overview = GridSlots(Get(server_.port, "/").body);
  const GridSlot& boot = overview[std::make_pair(0, 7)];
  EXPECT_GT(boot.hours, 0);
  EXPECT_EQ(boot.href, "");
  HttpReply midnight = Get(server_.port, "/runs.csv?weekday=mon&hour=0");
  EXPECT_TRUE(Contains(midnight.body, "23:30,\"NIGHT\",\"EDIT.EXE\"")) << midnight.body;
  EXPECT_FALSE(Contains(midnight.body, "22:20")) << midnight.body;
  EXPECT_EQ(midnight.body,
            Cli({"--format", "csv", "--report", "detailed", "--weekday", "Monday", "--hour", "0"}));
  // A weekday or an hour alone: every hour of it, or that hour of every day.
  std::string hour = Cli({"--format", "csv", "--report", "detailed", "--hour", "1"});
  EXPECT_TRUE(Contains(hour, "01:20") && Contains(hour, "23:30") && !Contains(hour, "22:20")) << hour;
  std::string sunday = Cli({"--format", "csv", "--report", "detailed", "--weekday", "SUN"});
  EXPECT_TRUE(Contains(sunday, "22:20") && Contains(sunday, "23:30") && !Contains(sunday, "01:20"))
      << sunday;
  // A slot's runs page keeps its slot in its form, its formats and its pager.
  HttpReply html = Get(server_.port, "/runs?weekday=sun&hour=23");
  EXPECT_TRUE(Contains(html.body, "<option value=\"sun\" selected>")) << html.body.substr(0, 4000);
  EXPECT_TRUE(Contains(html.body, "href=\"/runs.csv?weekday=sun&amp;hour=23\""));
  EXPECT_TRUE(Contains(html.body, "Sunday, 23:00-24:00"));
}

// A PC's name leads to its page, with the rest of the selection kept,
// wherever a page shows it: the logs' heading, the runs, the chart of
// hours per PC, each PC's grid and its slots, the periods of --by pc. A
// name from a file name that is markup stays text, in the page and in
// its address.
TEST_F(ServeTest, PcNamesLinkToTheirPagesAndStayInert) {
  const std::string hostile = "<I ONMOUSEOVER=Y>&AMP;";
  const std::string in_url = "%3CI%20ONMOUSEOVER%3DY%3E%26AMP%3B";
  dir_.Write("<i onmouseover=y>&amp;.log", OfficeLog(2).str());
  ASSERT_EQ(Rpt(dir_, {"--db", db(), "<i onmouseover=y>&amp;.log"}).exit_code, 0);
  StartServer();
  HttpReply overview = Get(server_.port, "/");
  ASSERT_EQ(overview.status, 200);
  EXPECT_FALSE(Contains(overview.body, "<I ONMOUSEOVER"));
  EXPECT_TRUE(Contains(overview.body, "(PC <a href=\"/pc?pc=" + in_url + "\"><span class=\"nb\">"
                                      "&lt;I ONMOUSEOVER=Y&gt;&amp;AMP;</span></a>)"));
  EXPECT_TRUE(Contains(overview.body, "<a href=\"/pc?pc=OFFICE\"><g>")) << "the chart per PC";
  EXPECT_TRUE(Contains(overview.body, "<figcaption>When <a href=\"/pc?pc=OFFICE\">"));
  EXPECT_TRUE(Contains(overview.body, "<a href=\"/runs?pc=OFFICE&amp;weekday=mon&amp;hour=8\"><g><title>"));
  HttpReply runs = Get(server_.port, "/runs?user=OPS%2FBUDGET");
  EXPECT_TRUE(Contains(runs.body, "<td class=\"name\"><a href=\"/pc?user=OPS%2FBUDGET&amp;pc=OFFICE\">"))
      << runs.body.substr(0, 6000);
  HttpReply by_pc = Get(server_.port, "/?by=pc,week");
  EXPECT_TRUE(Contains(by_pc.body, "PC <a href=\"/pc?pc=OFFICE&amp;by=pc%2Cweek\">"));
  EXPECT_TRUE(Contains(by_pc.body, ", <a href=\"/pc?from=1990-03-05&amp;to=1990-03-11&amp;pc=OFFICE&amp;by=day\">"));
  EXPECT_TRUE(Contains(by_pc.body, "href=\"/user?from=1990-03-05&amp;to=1990-03-11&amp;user=OPS%2FBUDGET&amp;pc=OFFICE&amp;by=day\""));
  // The hostile PC's page is that PC's figures.
  HttpReply page = Get(server_.port, "/pc.csv?pc=" + in_url);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, Cli({"--format", "csv", "--pc", hostile}));
  EXPECT_NE(page.body, Get(server_.port, "/summary.csv").body);
}
