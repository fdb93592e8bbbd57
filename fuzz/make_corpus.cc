// Writes the fuzzer's seed corpus: the test fixtures, each behind a switch
// byte (see record_loop_fuzzer.cc), one file per seed.
//
//   make_fuzz_corpus DIR

#include <cstdio>
#include <string>
#include <vector>

#include "log_builder.h"

namespace {

// Switch byte bits: 0 D, 1 I, 2 K, 3 S, 4 lower case, 5 twice, 6 switches
// first, 7 log as a file.
constexpr uint8_t kD = 0x01, kI = 0x02, kK = 0x04, kS = 0x08, kLower = 0x10,
                  kFirst = 0x40, kFile = 0x80;

// One corpus file in the making: its switches and its log stay apart here and are joined only when
// main writes them out.
struct Seed {
  // Becomes the file name under DIR, so it must be unique: a repeated name would overwrite the
  // earlier seed.
  const char* name;
  // Written as byte 0 and decoded by SwitchesOf in record_loop_fuzzer.cc. For example, kD | kK |
  // kLower is 0x15 and gives the entry " FUZZ.LOG -dk".
  uint8_t switches;
  LogBuilder log;
};

// Builds the whole table by value on each call. A new seed needs only an entry here, since main
// takes names, switches and logs from the table alone.
std::vector<Seed> Seeds() {
  // 255 is the longest text a record can carry, because the length in front of it is a single
  // byte.
  std::string long_text(255, 'x');
  return {
      {"example_default", 0, ExampleLog()},
      {"example_dif", kD, ExampleLog()},
      {"example_dif_seconds", kD | kS, ExampleLog()},
      {"example_dif_no_keys", kD | kK | kLower, ExampleLog()},
      {"example_dif_seconds_no_keys", kD | kS | kK | kFirst, ExampleLog()},
      {"example_no_programs", kI | kD, ExampleLog()},
      {"example_file", kD | kFile, ExampleLog()},
      {"unclosed_program", kD, UnclosedProgramLog()},
      {"empty", kD, LogBuilder()},
      {"closed_by_d_before_s", kD | kS,
       LogBuilder()
           .S("08:58:10", 0, "START")
           .P("09:00:30", 5, "LEDGER.EXE")
           .D("10:15:30", 4321)
           .S("11:00:00", 12, "")},
      {"two_s", kD, LogBuilder().S("08:58:10", 0, "A").S("09:00:00", 3, "B")},
      {"p_closed_by_p", 0,
       LogBuilder().P("09:00:30", 5, "A.EXE").P("09:30:00", 8, "B.EXE")},
      {"past_midnight", kD | kS,
       LogBuilder()
           .S("23:30:00", 0, "NIGHT")
           .P("23:31:00", 2, "BACKUP.EXE")
           .Date(1988, 3, 15)
           .D("00:45:00", 700)
           .S("08:00:00", 0, "DAY")},
      {"i_inside_program", kD,
       LogBuilder()
           .P("09:00:30", 5, "LEDGER.EXE")
           .I("09:10:00", 7, "OPS/AUDIT")
           .D("10:15:30", 4321)},
      {"time_backwards", kD,
       LogBuilder().D("10:15:30", 4321).D("10:00:00", 5)},
      {"hundred_hours", kD | kS,
       LogBuilder()
           .S("08:00:00", 0, "LONG")
           .Date(1988, 3, 18)
           .I("12:00:00", 1, "OPS/NEXT")},
      {"invalid_kind_passed", kD,
       LogBuilder()
           .S("08:00:00", 0, "START")
           .Header(0x30, "08:10:00", 9)
           .D("08:20:00", 10)
           .S("09:00:00", 0, "")},
      {"lf_in_text", kD,
       LogBuilder()
           .S("08:00:00", 0, "TWO\r\nLINES")
           .P("08:01:00", 1, "A\nB")
           .D("08:02:00", 2)},
      {"long_texts", kD | kS,
       LogBuilder()
           .S("08:00:00", 0, long_text)
           .P("08:01:00", 1, long_text)
           .D("08:02:00", 2)},
      {"big_keystrokes", kD,
       LogBuilder()
           .S("08:00:00", 0, "KEYS")
           .P("08:00:01", 0xFFFFFF, "A.EXE")
           .D("08:00:02", 0xFFFFFF)
           .I("08:00:03", 0xFFFFFF, "OPS")},
      {"control_c_high_hour", kD,
       LogBuilder().P("16:00:00", 1, "X").ControlC("17:00:00", 2)},
      {"quotes_and_blanks", kD,
       LogBuilder().S("08:00:00", 0, " \"A\" ").I("08:00:00", 1, "  B  ")},
      {"cut_in_text", 0,
       LogBuilder().S("08:00:00", 0, "START").Raw({0x10, 0x80, 0x00, 0x20})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // The loop keeps the returned vector alive until its last pass, so the references into it stay
  // valid.
  for (const Seed& seed : Seeds()) {
    std::string path = std::string(argv[1]) + "/" + seed.name;
    // Binary mode keeps LF bytes in the logs unchanged, and "w" replaces a seed left by an earlier
    // run. The directory must exist already, as fopen does not create it.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      // Stops at the first file that cannot be opened; seeds written before it stay in place.
      return 1;
    }
    // The switch byte has to come first: the fuzzer reads data[0] as switches and takes the log
    // from data + 1. The "empty" seed is thus the single byte 0x01.
    std::fputc(seed.switches, f);
    const std::vector<uint8_t>& bytes = seed.log.bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
