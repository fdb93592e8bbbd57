// Builds usage logs record by record for the tests, so that a fixture reads
// as what it is: LogBuilder().S("08:58:10", 0, "START").I("09:00:00", 12, ...)

#ifndef TESTS_LOG_BUILDER_H_
#define TESTS_LOG_BUILDER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class LogBuilder {
 public:
  // Every record after this call carries this date.
  LogBuilder& Date(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
    return *this;
  }

  LogBuilder& S(std::string_view hms, uint32_t keys, std::string_view text) {
    return Record(0x00, hms, keys, text);
  }
  LogBuilder& I(std::string_view hms, uint32_t keys, std::string_view text) {
    return Record(0x04, hms, keys, text);
  }
  LogBuilder& P(std::string_view hms, uint32_t keys, std::string_view text) {
    return Record(0x10, hms, keys, text);
  }
  // kind 20h..2Eh; 2Eh is a Control-C
  LogBuilder& D(std::string_view hms, uint32_t keys, uint8_t kind = 0x20) {
    Header(kind, hms, keys);
    return *this;
  }
  LogBuilder& ControlC(std::string_view hms, uint32_t keys) {
    return D(hms, keys, 0x2E);
  }
  // A header of any kind followed by a text field.
  LogBuilder& Record(uint8_t kind, std::string_view hms, uint32_t keys,
                     std::string_view text) {
    Header(kind, hms, keys);
    bytes_.push_back(static_cast<uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  LogBuilder& Header(uint8_t kind, std::string_view hms, uint32_t keys) {
    int h = 0, m = 0, s = 0;
    std::sscanf(std::string(hms).c_str(), "%d:%d:%d", &h, &m, &s);
    uint32_t t = static_cast<uint32_t>(kind & 0xFE) << 16 |
                 static_cast<uint32_t>(h) << 12 | static_cast<uint32_t>(m) << 6 |
                 static_cast<uint32_t>(s);
    uint32_t d = static_cast<uint32_t>(year_ - 1980) << 10 |
                 static_cast<uint32_t>(month_) << 5 | static_cast<uint32_t>(day_);
    Raw({static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8),
         static_cast<uint8_t>(t), static_cast<uint8_t>(d >> 8),
         static_cast<uint8_t>(d), static_cast<uint8_t>(keys),
         static_cast<uint8_t>(keys >> 8), static_cast<uint8_t>(keys >> 16)});
    return *this;
  }
  LogBuilder& Raw(std::initializer_list<uint8_t> raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  int year_ = 1988, month_ = 3, day_ = 14;
  std::vector<uint8_t> bytes_;
};

// The 105-byte example log of 14 March 1988: S, I, P, D, P, D (Control-C
// at 17:20:45), I.
inline LogBuilder ExampleLog() {
  return LogBuilder()
      .S("08:58:10", 0, "START")
      .I("09:00:00", 12, "OPS/BUDGET")
      .P("09:00:30", 5, "LEDGER.EXE")
      .D("10:15:30", 4321)
      .P("10:16:00", 17, "SORT.EXE")
      .ControlC("17:20:45", 104250)
      .I("17:21:00", 6, "OPS/PAYROLL");
}

// The dump of ExampleLog() with the default switches (exit code 0).
inline constexpr char kExampleDump[] =
    "1988 03 14  08 58 S>    12  0.03055 START\r\n"
    "1988 03 14  09 00 I>   108k 8.35000 OPS/BUDGET\r\n"
    "1988 03 14  09 00 P>  4321  1.25000 LEDGER.EXE\r\n"
    "1988 03 14  10 15 D>    17  0.00833\r\n"
    "1988 03 14  10 16 P>   104k 7.07916 SORT.EXE\r\n"
    "1988 03 14  17 20 D>                ^C\r\n"
    "1988 03 14  17 21 I>                OPS/PAYROLL\r\n";

// The 41-byte log of 15 March 1988 whose P record is closed by an S record.
inline LogBuilder UnclosedProgramLog() {
  return LogBuilder()
      .Date(1988, 3, 15)
      .S("08:00:00", 0, " START")
      .P("08:00:05", 3, "MENU.EXE")
      .S("09:30:00", 40, "");
}

#endif  // TESTS_LOG_BUILDER_H_
