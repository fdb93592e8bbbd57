// A plain model of the log dumper for the fuzzer to hold the real one to:
// the one-byte reader with its end-of-file rules, the two look-aheads, the
// dump lines and the DIF cut, each written the simplest way the rules allow
// (one fetch per byte, no window, no fast path, 64-bit arithmetic where the
// real one must not overflow 32 bits). It shares no code with the dumper.

#ifndef FUZZ_DUMP_MODEL_H_
#define FUZZ_DUMP_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct ModelFlags {
  bool d_flag = false;
  bool show_p = true;
  bool show_d = true;
  bool k_flag = true;
  bool s_flag = false;
};

struct ModelResult {
  std::string out;       // standard output
  std::string err;       // standard error behind the title: the bad-record lines
  std::string dif;       // the DIF file as the run leaves it (D flag)
  int exit_code = 0;     // 0, 4 or 8
};

ModelResult ModelDump(const uint8_t* log, size_t size, const ModelFlags& flags);

#endif  // FUZZ_DUMP_MODEL_H_
