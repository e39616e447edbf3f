// ecrctl: an example host of liborvanta. It takes the device record's fields
// on the command line, runs one job, shows the job's events with a progress
// bar, prints the records the library hands back (as a table or as CSV) and
// ends with the library's error code and text.
//
// Uses only the public header and the shared library, as a host does.
#include <orvanta/ecr.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "csv_input.h"
#include "list_place.h"

namespace {

using namespace ecrctl;

// ---- texts: the library speaks CP1250, the terminal UTF-8 ----

// ---- output shared with the worker thread's callbacks ----

std::mutex g_out;
// Set by --quiet. OnProgress still records the last item's text and percent before it checks this
// flag, so PrintLastRecord can name the last record even when no events were printed.
bool g_quiet = false;
// Set by --csv-out. PrintTable then writes ';'-separated lines with quoted fields instead of
// padded columns.
bool g_csvOut = false;
// True only while a carriage-return progress line is open on a terminal without its newline.
// EndProgressLine closes it before other stderr text, so messages never start in the middle of the
// bar. Read and written only under g_out.
bool g_progressShown = false;
// The last record the job reached: the text and percent of its last event 5,
// and in a job over the host's list, its place there (the percent of
// event 5 is the family's own).
bool g_itemSeen = false;
std::string g_lastItem;
// The event's own percent, or, when g_place has a list, the place-based percent that OnProgress
// puts in its stead. Both the bar and PrintLastRecord show it.
int g_lastPercent = 0;
// StartJob hands it the host's array through SetList before calling the export. OnProgress passes
// it each item event's text and reads Place, Count and Percent back. Jobs without a host list
// never call SetList, so HasList tells the two kinds apart.
ListPlace g_place;
// Written by the signal handler and polled by WaitForJob on the main thread, so it is a volatile
// sig_atomic_t and not a plain bool.
volatile sig_atomic_t g_interrupted = 0;

// The first Ctrl-C breaks the job off; a second one quits at once.
void OnSigint(int) {
    // A second Ctrl-C while the break is pending quits at once. _exit can be called from a handler
    // and skips atexit work; 130 is the shell's 128 plus SIGINT (2).
    if (g_interrupted) _exit(130);
    // The handler only sets the flag. WaitForJob sees it within one 10 ms poll and calls
    // EcrBreakJob, so no library call is made from signal context.
    g_interrupted = 1;
}

// The caller must hold g_out. OnProgress already holds it, and WaitForJob and main take it before
// calling.
void EndProgressLine() {
    if (g_progressShown) {
        std::fputc('\n', stderr);
        g_progressShown = false;
    }
}

// Installed as the device record's progress callback at the end of ParseArgs. The lock is held for
// the whole call, so event lines cannot interleave with the main thread's break message or final
// output.
void ECR_CALL OnProgress(int event, const char* text, int percent, int value) {
    std::lock_guard<std::mutex> lock(g_out);
    if (event == ECR_EVENT_ITEM) {
        g_itemSeen = true;
        // ToUtf8 turns a null text into an empty string, so a null text from the library is safe
        // here too.
        g_lastItem = ToUtf8(text);
        g_lastPercent = percent;
        if (g_place.HasList()) {
            // A null text is passed on as an empty string, because Reached takes a C string.
            g_place.Reached(text ? text : "");
            g_lastPercent = g_place.Percent();
        }
    }
    if (g_quiet) return;
    std::string t = ToUtf8(text);
    if (event == ECR_EVENT_ITEM) {
        // Clamped to 0..100 so the '#' count stays within the 30-column bar. For example, 47%
        // gives 47*30/100 = 14 '#' and 16 '.'.
        int p = g_lastPercent < 0 ? 0 : g_lastPercent > 100 ? 100 : g_lastPercent;
        const int width = 30;
        int filled = p * width / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        // In a job over a list: the record's place, e.g. "12/50".
        const std::string place =
            g_place.HasList() ? std::to_string(g_place.Place()) + "/" + std::to_string(g_place.Count()) + " " : "";
        // On a terminal, the '\r' redraws one line in place, and the text is padded or cut to 40
        // bytes (bytes, not characters, for UTF-8 names). When stderr is redirected, each item
        // gets its own line, so a log keeps every step.
        if (isatty(STDERR_FILENO)) {
            std::fprintf(stderr, "\r[%s] %3d%% %s%-40.40s", bar.c_str(), p, place.c_str(), t.c_str());
            g_progressShown = true;
        } else {
            std::fprintf(stderr, "[%s] %3d%% %s%s\n", bar.c_str(), p, place.c_str(), t.c_str());
        }
        // The terminal form ends without a newline, so it is flushed to show at once.
        std::fflush(stderr);
        return;
    }
    // Any non-item event first closes an open bar line, so its "* name" line starts at column 0.
    EndProgressLine();
    // Indexed by the event code. The item event (5) returns above. Codes 0 and 3 have empty names
    // and print as "*  (0)".
    static const char* const kNames[] = {"",       "opening",    "job",   "",       "wait",      "item",
                                         "device error", "failed", "system error", "bulk", "succeeded", "closed"};
    // Codes outside 0..11 would index past the table, so they print as "event".
    const char* name = (event >= 0 && event <= 11) ? kNames[event] : "event";
    std::fprintf(stderr, "* %s (%d)", name, event);
    if (!t.empty()) std::fprintf(stderr, ": %s", t.c_str());
    if (value != 0) std::fprintf(stderr, " [%d]", value);
    std::fputc('\n', stderr);
}

// ---- records as a table or CSV ----

struct Table {
    // Column names. An empty header means the job reads no records, and PrintTable prints nothing.
    std::vector<std::string> header;
    // Filled from the library's callbacks through AddRow. Each row must not be longer than the
    // header, because the widths vector is sized by it.
    std::vector<std::vector<std::string>> rows;
};

// StartJob sets the header before the export starts. The callbacks append rows while the job runs,
// and main prints it once the job is done.
Table g_table;

// Only fields holding ';', '"', CR or LF are quoted; a comma needs no quoting because ';' is the
// separator. Inner quotes are doubled, so a"b becomes "a""b". This matches what ReadCsv reads
// back.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

void PrintTable(const Table& t) {
    if (t.header.empty()) return;
    if (g_csvOut) {
        // Header names are fixed words, so they are written without CsvField.
        for (size_t i = 0; i < t.header.size(); ++i) std::printf("%s%s", i ? ";" : "", t.header[i].c_str());
        std::printf("\n");
        for (const auto& r : t.rows) {
            for (size_t i = 0; i < r.size(); ++i) std::printf("%s%s", i ? ";" : "", CsvField(r[i]).c_str());
            std::printf("\n");
        }
        return;
    }
    // Widths in characters (UTF-8 continuation bytes do not count).
    auto chars = [](const std::string& s) {
        size_t n = 0;
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). The two-byte "ł"
        // counts as 1, so columns with Polish letters still line up.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    // Each column's width is the widest of its header and its cells, in characters.
    std::vector<size_t> w(t.header.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = chars(t.header[i]);
    for (const auto& r : t.rows)
        for (size_t i = 0; i < r.size() && i < w.size(); ++i) w[i] = std::max(w[i], chars(r[i]));
    auto line = [&](const std::vector<std::string>& r) {
        for (size_t i = 0; i < r.size(); ++i) {
            std::printf("%s%s", i ? "  " : "", r[i].c_str());
            // Every cell but the last is padded to its column's width, so lines carry no trailing
            // blanks. The gap between columns is the two blanks printed before the next cell.
            if (i + 1 < r.size()) std::printf("%*s", static_cast<int>(w[i] - chars(r[i])), "");
        }
        std::printf("\n");
    };
    line(t.header);
    std::vector<std::string> rule;
    // The rule under the header is one dash per character of each column's width.
    for (size_t x : w) rule.push_back(std::string(x, '-'));
    line(rule);
    for (const auto& r : t.rows) line(r);
    // The record count goes on stdout with the table, and it is shown even when zero rows came
    // back.
    std::printf("(%zu record%s)\n", t.rows.size(), t.rows.size() == 1 ? "" : "s");
}

std::string Num(double v) {
    char b[64];
    // Two decimals for prices, quantities and values. For example, 12.5 becomes "12.50".
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}
std::string Num(long long v) { return std::to_string(v); }
// A text field of a record, without the blanks a device pads its fields with.
std::string Text(const char* field, size_t size) {
    // strnlen stops at the field's size, so a field that fills every byte without a zero is not
    // read past. Trailing pad blanks are then dropped before the CP1250 text is converted.
    std::string s(field, strnlen(field, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return ToUtf8(s.c_str());
}

// The callbacks run on the library's worker thread, so rows are appended under g_out, the same
// lock the progress output uses.
void AddRow(std::vector<std::string> row) {
    std::lock_guard<std::mutex> lock(g_out);
    g_table.rows.push_back(std::move(row));
}

// Shared by read-plu-all, read-plu and read-from-plu. Its order must match ItemRow's cells;
// vat_rate has no column.
const std::vector<std::string> kItemHeader = {"number", "code", "name", "vat", "dept", "price", "unit"};
std::vector<std::string> ItemRow(const EcrItemRecord& r) {
    return {Num(static_cast<long long>(r.number)), Text(r.code, sizeof r.code), Text(r.name, sizeof r.name),
            Num(static_cast<long long>(r.vat_group)), Num(static_cast<long long>(r.department)), Num(r.price),
            Num(static_cast<long long>(r.unit))};
}

void ECR_CALL OnItem(const EcrItemRecord* r) {
    // A null record is skipped, not printed as an empty row.
    if (r) AddRow(ItemRow(*r));
}

void ECR_CALL OnSale(const EcrItemRecord* item, const EcrSaleRecord* s) {
    if (!s) return;
    // Seven cells, in the order of the header StartJob sets for the sales jobs. The last cell
    // holds the item's number, or stays empty when no item record comes with the sale.
    AddRow({Num(static_cast<long long>(s->plu)), Text(s->code, sizeof s->code), Text(s->name, sizeof s->name),
            Num(s->quantity), Num(s->value), Text(s->text, sizeof s->text),
            item ? Num(static_cast<long long>(item->number)) : std::string()});
}

void ECR_CALL OnDept(const EcrDeptRecord* d) {
    // Four cells, matching the department header in StartJob.
    if (d)
        AddRow({Num(static_cast<long long>(d->number)), Text(d->name, sizeof d->name),
                Num(static_cast<long long>(d->vat_group)), Num(d->price)});
}

void ECR_CALL OnUnit(const EcrUnitRecord* u) {
    if (u) AddRow({Num(static_cast<long long>(u->number)), Text(u->name, sizeof u->name)});
}

std::string Rate(double v) {
    // Two rate values have names here: -3 prints as "undefined" and -1 as "exempt". Every other
    // value prints with two decimals. The compare is exact, since these are literal marker values
    // and not computed ones.
    if (v == -3.0) return "undefined";
    if (v == -1.0) return "exempt";
    return Num(v);
}

void ECR_CALL OnVat(const double vat[8]) {
    // One row per VAT group, lettered A to H in array order.
    for (int i = 0; i < 8; ++i) AddRow({std::string(1, static_cast<char>('A' + i)), Rate(vat[i])});
}

// The record is printed as field/value pairs under the "field", "value" header. The multi-line
// information text becomes one row per non-empty line, with CR dropped.
void ECR_CALL OnStatus(const EcrStatusRecord* s, const double vat[8]) {
    if (!s) return;
    AddRow({"device type", Num(static_cast<long long>(s->device_type))});
    AddRow({"device", Text(s->device_text, sizeof s->device_text)});
    AddRow({"text", Text(s->text2, sizeof s->text2)});
    AddRow({"unique number", Text(s->unique_number, sizeof s->unique_number)});
    AddRow({"date", Text(s->date, sizeof s->date)});
    AddRow({"time", Text(s->time, sizeof s->time)});
    AddRow({"receipt number", Num(static_cast<long long>(s->receipt_number))});
    for (int i = 0; i < 4; ++i)
        AddRow({"status " + std::to_string(i + 1), Num(static_cast<long long>(s->status[i]))});
    std::string info = Text(s->information, sizeof s->information);
    std::string lineText;
    std::istringstream in(info);
    while (std::getline(in, lineText)) {
        if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
        if (!lineText.empty()) AddRow({"information", lineText});
    }
    // The loop condition also checks vat, so a null rate array adds no VAT rows.
    for (int i = 0; i < 8 && vat; ++i) AddRow({std::string("VAT ") + static_cast<char>('A' + i), Rate(vat[i])});
}

// Refused items, departments or units.
struct Rejection {
    std::string what;
    // Taken from the refused record; it is 0 when the library passes no record.
    long long number;
    // The library's code for the refusal, printed beside its text.
    int code;
    std::string text;
};
// Filled by the three program callbacks. main prints these after the table, and a non-empty list
// makes the exit status 1 even when EcrError reports 0.
std::vector<Rejection> g_rejections;

// Reject may be called on the worker thread, so it appends under g_out. The 64-byte text is
// converted from CP1250 at once.
void Reject(const char* what, long long number, int code, const char* text) {
    std::lock_guard<std::mutex> lock(g_out);
    g_rejections.push_back({what, number, code, ToUtf8(text)});
}

void ECR_CALL OnItemProgram(const EcrItemRecord* r, int code, const char text[64]) {
    // A null record is reported as item number 0.
    Reject("item", r ? static_cast<long long>(r->number) : 0, code, text);
}
void ECR_CALL OnDeptProgram(const EcrDeptRecord* r, int code, const char text[64]) {
    Reject("department", r ? static_cast<long long>(r->number) : 0, code, text);
}
void ECR_CALL OnUnitProgram(const EcrUnitRecord* r, int code, const char text[64]) {
    Reject("unit", r ? static_cast<long long>(r->number) : 0, code, text);
}

// ---- input ----

// ---- jobs ----

struct Options {
    // The device record handed to every export. ParseArgs presets port 1 and baud 9600, then sets
    // progress once all checks pass.
    EcrDeviceRecord dev{};
    std::string job;
    std::string csv;
    std::string numbers;
    std::string codes;
    // These flags record that an option was given at all, even with an empty value. ParseArgs uses
    // them to refuse options a job does not take; StartJob's Need catches empty values.
    bool csvGiven = false;
    bool numbersGiven = false;
    bool codesGiven = false;
    bool help = false;
    bool version = false;
};

struct JobInfo {
    // Matched exactly against the job argument.
    const char* name;
    // Printed in the help and also searched by ParseArgs for "--csv", "--numbers" and "--codes".
    // Naming an option in this text is what lets a job take it.
    const char* args;
    const char* text;
};

// The help lists jobs in this order. StartJob must have a branch for each name, or it throws
// "unknown job".
const JobInfo kJobs[] = {
    {"read-sales", "", "read the sales counters (job 1)"},
    {"clear-sales", "", "read and clear the sales counters (job 2)"},
    {"read-plu-all", "", "read all goods (job 3)"},
    {"read-plu", "--numbers LIST | --codes CODES", "read the goods of the given numbers, or codes (job 4;\n"
                                                   "                                               by code on the Novitus Tango and Next,\n"
                                                   "                                               which keep goods by code)"},
    {"program-plu", "--csv FILE", "program goods from a CSV file (job 5)"},
    {"update-plu", "--csv FILE", "update goods from a CSV file (job 6)"},
    {"delete-plu", "--numbers LIST | --csv FILE", "delete the given goods (job 7)"},
    {"delete-plu-all", "", "deletes nothing on any device: opens and closes the line and succeeds (job 8;\n"
                           "                                               delete goods with delete-plu)"},
    {"read-dept", "", "read all departments (job 9)"},
    {"read-dept-list", "--numbers LIST", "read the given departments (job 10; no device does it: error 25)"},
    {"program-dept", "--csv FILE", "program departments from a CSV file (job 11)"},
    {"read-units", "", "read all units of measure (job 12)"},
    {"program-units", "--csv FILE", "program units of measure from a CSV file (job 13)"},
    {"read-status", "", "read the device's status and configuration (job 14)"},
    {"read-vat", "", "read the VAT rates (job 15)"},
    {"read-from-plu", "--numbers A,B", "read goods from one number on (job 16; no device does it: error 25)"},
    {"delete-from-plu", "--numbers A,B", "delete goods from one number on (job 17; no device does it: error 25)"},
    {"program-barcode", "--csv FILE", "program extra barcodes of goods from a CSV file (job 18)"},
};

void PrintHelp() {
    std::printf(
        "Usage: ecrctl [device options] JOB [job options] [output options]\n"
        "\n"
        "Runs one job on a cash register or scale through liborvanta and prints\n"
        "its events, the records it reads, and the final error code and text.\n"
        "\n"
        "Device options (the fields of the device record):\n"
        "  --type N        device type code (required)\n"
        "  --port N        serial port number 1..16, or the device's IPv4 address\n"
        "                  as dotted text for network connections (default 1)\n"
        "  --baud N        line speed (default 9600)\n"
        "  --kind N        connection kind (default 0: direct serial line)\n"
        "  --word3 N, --word4 N, --word6 N, --word7 N, --word8 N, --word9 N,\n"
        "  --word11 N      further per-family settings (word 6: multiplexer channel,\n"
        "                  word 7: register or machine number)\n"
        "  --flags N       option bits\n"
        "  --address TEXT  device address or name\n"
        "\n"
        "Jobs:\n");
    for (const JobInfo& j : kJobs) {
        // The job name, then its options when it has any, padded to 44 columns to line up with the
        // description.
        std::string head = std::string(j.name) + (j.args[0] ? std::string(" ") + j.args : std::string());
        std::printf("  %-44s %s\n", head.c_str(), j.text);
    }
    std::printf(
        "A job takes only the options shown beside it.\n"
        "\n"
        "LIST: numbers and ranges separated by commas, e.g. 1,5,10-20 (a range\n"
        "holds both ends and at most 100001 numbers).\n"
        "CODES: goods codes separated by commas, e.g. 5901234123457,5900000000017.\n"
        "\n"
        "CSV files (separator ';', or ','; a first line that does not start with a\n"
        "number is a header):\n"
        "  goods:        number;code;name;VAT group;department;price;unit[;VAT rate]\n"
        "  departments:  number;name;VAT group;price\n"
        "  units:        number;name\n"
        "Texts in UTF-8 (bytes that are not UTF-8 are taken as Windows-1250).\n"
        "\n"
        "Output options:\n"
        "  --csv-out       print the records as CSV instead of a table\n"
        "  --quiet         do not print the events\n"
        "  --help          this text\n"
        "  --version       the version of liborvanta this program was built with\n"
        "\n"
        "Ctrl-C breaks the running job off (a second Ctrl-C quits at once). The\n"
        "exit status is 0 when the job succeeded with every record accepted, 1\n"
        "when it failed, was refused or refused a record, 2 for a usage error.\n"
        "After a failed or broken-off job a last line names the last record the\n"
        "job reached (its last progress event), where a new run can resume; in a\n"
        "job over a list (--numbers, --codes, --csv) with its place in the list.\n"
        "The progress bar of such a job shows that place too (e.g. 12/50), not\n"
        "the event's percent, which some families count otherwise (a Sharp\n"
        "register's by the row's place in its batch of twenty).\n");
}

int32_t ParsePort(const std::string& s) {
    // Dotted IPv4 text: first octet in the top byte.
    if (s.find('.') != std::string::npos) {
        unsigned a, b, c, d;
        char tail;
        if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255)
            throw UsageError{"bad address for --port: '" + s + "'"};
        return static_cast<int32_t>((a << 24) | (b << 16) | (c << 8) | d);
    }
    // Without a dot, the port is any 32-bit word, given signed or unsigned.
    return ParseWord(s, "--port");
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    // Defaults are set before the loop, so --port and --baud override them in any order.
    o.dev.port = 1;
    o.dev.baud = 9600;
    bool haveType = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value and moves i past it, so the value is not
        // read as a job or an option. It throws when the option is last.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            return argv[++i];
        };
        // Every device word accepts INT32_MIN..UINT32_MAX, so 4294967295 and -1 give the same
        // bits.
        auto word = [&](int32_t& field) { field = ParseWord(value(), a.c_str()); };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a == "--type") { word(o.dev.type); haveType = true; }
        else if (a == "--port") o.dev.port = ParsePort(value());
        else if (a == "--baud") word(o.dev.baud);
        else if (a == "--kind") word(o.dev.kind);
        else if (a == "--word3") word(o.dev.word3);
        else if (a == "--word4") word(o.dev.word4);
        else if (a == "--word6") word(o.dev.word6);
        else if (a == "--word7") word(o.dev.word7);
        else if (a == "--word8") word(o.dev.word8);
        else if (a == "--word9") word(o.dev.word9);
        else if (a == "--word11") word(o.dev.word11);
        else if (a == "--flags") o.dev.flags = static_cast<uint32_t>(ParseWord(value(), "--flags"));
        else if (a == "--address") CopyText(o.dev.address, sizeof o.dev.address, value());
        else if (a == "--csv") { o.csv = value(); o.csvGiven = true; }
        else if (a == "--numbers") { o.numbers = value(); o.numbersGiven = true; }
        else if (a == "--codes") { o.codes = value(); o.codesGiven = true; }
        else if (a == "--csv-out") g_csvOut = true;
        else if (a == "--quiet") g_quiet = true;
        else if (!a.empty() && a[0] == '-') throw UsageError{"unknown option " + a};
        else if (o.job.empty()) o.job = a;
        else throw UsageError{"only one job per run (got '" + o.job + "' and '" + a + "')"};
    }
    // --help and --version skip all job checks, so they work without --type or a job.
    if (o.help || o.version) return o;
    if (o.job.empty()) throw UsageError{"no job given"};
    const JobInfo* job = nullptr;
    for (const JobInfo& j : kJobs)
        if (o.job == j.name) job = &j;
    if (!job) throw UsageError{"unknown job '" + o.job + "'"};
    // An option the job does not use is refused rather than ignored.
    const std::string args = job->args;
    if (o.csvGiven && args.find("--csv") == std::string::npos) throw UsageError{o.job + " takes no --csv"};
    if (o.numbersGiven && args.find("--numbers") == std::string::npos) throw UsageError{o.job + " takes no --numbers"};
    if (o.codesGiven && args.find("--codes") == std::string::npos) throw UsageError{o.job + " takes no --codes"};
    // --csv with --codes needs no check of its own, because no job's args text names both.
    if (o.csvGiven && o.numbersGiven) throw UsageError{o.job + " takes --numbers or --csv, not both"};
    if (o.codesGiven && o.numbersGiven) throw UsageError{o.job + " takes --numbers or --codes, not both"};
    // Checked after the job name, so a misspelt job is reported before a missing --type.
    if (!haveType) throw UsageError{"--type is required"};
    // Set last, so a record that failed a check never carries the callback.
    o.dev.progress = &OnProgress;
    return o;
}

// Keeps the host's arrays alive until the job is done.
std::vector<EcrItemRecord> g_items;
// The exports get data() pointers into these vectors. None of them is changed after StartJob
// returns, so the pointers stay valid while the worker runs.
std::vector<EcrDeptRecord> g_depts;
std::vector<EcrUnitRecord> g_units;

// Records with only the number set and every other field zero. ParseNumber's default range is
// 0..UINT32_MAX, so the cast keeps the value.
std::vector<EcrItemRecord> ItemsFromNumbers(const std::string& list) {
    std::vector<EcrItemRecord> items;
    for (long long n : ParseNumbers(list)) {
        EcrItemRecord it{};
        it.number = static_cast<uint32_t>(n);
        items.push_back(it);
    }
    return items;
}

// Goods by code alone (number 0): the families that keep goods by code
// look them up so.
std::vector<EcrItemRecord> ItemsFromCodes(const std::string& list) {
    // Each code was already trimmed and checked by ParseCodes to fit the field once converted to
    // CP1250.
    std::vector<EcrItemRecord> items;
    for (const std::string& code : ParseCodes(list)) {
        EcrItemRecord it{};
        CopyText(it.code, sizeof it.code, code);
        items.push_back(it);
    }
    return items;
}

// Throws when an option's value is empty. It returns the caller's own string, not a copy, for
// direct use.
const std::string& Need(const std::string& v, const char* option, const std::string& job) {
    if (v.empty()) throw UsageError{job + " needs " + option};
    return v;
}

// Starts the job; returns the export's result.
int StartJob(const Options& o) {
    // Points into main's Options, which outlives WaitForJob, so the record stays valid for the
    // whole job.
    const EcrDeviceRecord* d = &o.dev;
    const std::string& j = o.job;
    // The exports take their counts as int.
    auto count = [](size_t n) { return static_cast<int>(n); };
    // Each reading branch sets the table header before calling its export, so rows from early
    // callbacks land under it. Programming and deleting jobs set none, and print only refusals.
    if (j == "read-sales" || j == "clear-sales") {
        g_table.header = {"plu", "code", "name", "quantity", "value", "text", "item"};
        return j == "read-sales" ? EcrReadSale(d, &OnSale) : EcrClearSale(d, &OnSale);
    }
    if (j == "read-plu-all") {
        g_table.header = kItemHeader;
        return EcrReadAllPLU(d, &OnItem);
    }
    if (j == "read-plu") {
        g_table.header = kItemHeader;
        // --codes comes first; ParseArgs already refuses it together with --numbers.
        if (o.codesGiven) g_items = ItemsFromCodes(o.codes);
        else g_items = ItemsFromNumbers(Need(o.numbers, "--numbers or --codes", j));
        // The list is set before the export, so the first item event can already be placed in it.
        g_place.SetList(g_items);
        return EcrReadPLU(d, g_items.data(), count(g_items.size()), &OnItem);
    }
    if (j == "program-plu" || j == "update-plu" || j == "program-barcode") {
        g_items = ItemsFromCsv(Need(o.csv, "--csv", j));
        // A file with only a header, blank lines or '#' comments is refused before the device is
        // contacted.
        if (g_items.empty()) throw UsageError{"no goods in " + o.csv};
        g_place.SetList(g_items);
        if (j == "program-plu") return EcrPgmPLU(d, g_items.data(), count(g_items.size()), &OnItemProgram);
        if (j == "update-plu") return EcrUpDatePLU(d, g_items.data(), count(g_items.size()), &OnItemProgram);
        return EcrPgmExBarcode(d, g_items.data(), count(g_items.size()), &OnItemProgram);
    }
    if (j == "delete-plu") {
        // A non-empty --csv is read as a goods file, but only its numbers and other fields travel
        // as they are. An empty --csv value falls through to Need, which throws.
        if (!o.csv.empty()) g_items = ItemsFromCsv(o.csv);
        else g_items = ItemsFromNumbers(Need(o.numbers, "--numbers or --csv", j));
        if (g_items.empty()) throw UsageError{"no goods to delete"};
        g_place.SetList(g_items);
        return EcrDelPLU(d, g_items.data(), count(g_items.size()), &OnItemProgram);
    }
    // No list and no header are set; the refusal callback is still passed.
    if (j == "delete-plu-all") return EcrDelAllPLU(d, &OnItemProgram);
    if (j == "read-dept") {
        g_table.header = {"number", "name", "vat", "price"};
        return EcrReadAllDEPT(d, &OnDept);
    }
    if (j == "read-dept-list") {
        g_table.header = {"number", "name", "vat", "price"};
        // Department records get only their numbers, for the export to fill in.
        for (long long n : ParseNumbers(Need(o.numbers, "--numbers", j))) {
            EcrDeptRecord r{};
            r.number = static_cast<uint32_t>(n);
            g_depts.push_back(r);
        }
        g_place.SetList(g_depts);
        return EcrReadDEPT(d, g_depts.data(), count(g_depts.size()), &OnDept);
    }
    if (j == "program-dept") {
        g_depts = DeptsFromCsv(Need(o.csv, "--csv", j));
        if (g_depts.empty()) throw UsageError{"no departments in " + o.csv};
        g_place.SetList(g_depts);
        return EcrPgmDEPT(d, g_depts.data(), count(g_depts.size()), &OnDeptProgram);
    }
    if (j == "read-units") {
        g_table.header = {"number", "name"};
        return EcrReadAllUnit(d, &OnUnit);
    }
    if (j == "program-units") {
        g_units = UnitsFromCsv(Need(o.csv, "--csv", j));
        if (g_units.empty()) throw UsageError{"no units in " + o.csv};
        g_place.SetList(g_units);
        return EcrPgmUNIT(d, g_units.data(), count(g_units.size()), &OnUnitProgram);
    }
    if (j == "read-status") {
        g_table.header = {"field", "value"};
        return EcrReadStatus(d, &OnStatus);
    }
    if (j == "read-vat") {
        g_table.header = {"group", "rate"};
        return EcrReadVAT(d, &OnVat);
    }
    if (j == "read-from-plu" || j == "delete-from-plu") {
        g_items = ItemsFromNumbers(Need(o.numbers, "--numbers", j));
        // These exports take no count, so the array is padded with zero records to at least two.
        // "--numbers 5" hands over records numbered 5 and 0.
        if (g_items.size() < 2) g_items.resize(2);
        if (j == "read-from-plu") {
            g_table.header = kItemHeader;
            return EcrReadFromPLU(d, g_items.data(), &OnItem);
        }
        return EcrDelFromPLU(d, g_items.data(), &OnItemProgram);
    }
    // Reached only if kJobs names a job that no branch above handles.
    throw UsageError{"unknown job '" + j + "'"};
}

// Polls EcrIsDone every 10 ms until the job ends, even after a break. This way no callback is
// still running when main reads the globals.
void WaitForJob() {
    bool broken = false;
    while (!EcrIsDone()) {
        // EcrBreakJob is called only once, on the first interrupt. A second Ctrl-C is handled by
        // OnSigint itself.
        if (g_interrupted && !broken) {
            broken = true;
            {
                // Under g_out, so the message does not cut into a progress line the worker is
                // drawing.
                std::lock_guard<std::mutex> lock(g_out);
                EndProgressLine();
                std::fprintf(stderr, "breaking the job off...\n");
            }
            EcrBreakJob();
        }
        // 10 ms, as 10,000,000 nanoseconds.
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// After a failed or broken-off job: where it got to, so that an operator
// knows where to resume.
void PrintLastRecord() {
    // There are three cases. With a list, it prints the text and place; without one, the text and
    // the event's percent; when no item event came, it says no record was reached.
    std::lock_guard<std::mutex> lock(g_out);
    if (g_itemSeen && g_place.HasList())
        std::fprintf(stderr, "ecrctl: the last record the job reached: %s (record %zu of %zu in the list, %d%%)\n",
                     g_lastItem.c_str(), g_place.Place(), g_place.Count(), g_lastPercent);
    else if (g_itemSeen)
        std::fprintf(stderr, "ecrctl: the last record the job reached: %s (%d%%)\n", g_lastItem.c_str(),
                     g_lastPercent);
    else
        std::fprintf(stderr, "ecrctl: the job reached no record\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The run follows a fixed order: parse, then help or version, then the SIGINT handler,
    // EcrCreate, start, wait and report.
    Options o;
    try {
        o = ParseArgs(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ecrctl: %s (see ecrctl --help)\n", e.text.c_str());
        // Usage errors exit with 2, apart from job failures (1).
        return 2;
    }
    if (o.help) {
        PrintHelp();
        return 0;
    }
    if (o.version) {
        std::printf("ecrctl (liborvanta) %d.%d.%d\n", ORVANTA_VERSION_MAJOR, ORVANTA_VERSION_MINOR,
                    ORVANTA_VERSION_PATCH);
        return 0;
    }

    // The handler is installed only after help and version are handled, and before the job starts.
    // sa_flags stays 0.
    struct sigaction sa {};
    sa.sa_handler = &OnSigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    // Called before any job export.
    EcrCreate(nullptr);
    int started = 0;
    try {
        // A zero result means the job did not start; EcrError then gives the reason below.
        started = StartJob(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ecrctl: %s (see ecrctl --help)\n", e.text.c_str());
        // StartJob throws only before it calls an export, so no job is running when this exits.
        return 2;
    }
    if (started) WaitForJob();

    // Read once the job has ended, or right away when it never started.
    const int code = EcrError();
    const std::string text = ToUtf8(EcrErrMsg());
    {
        std::lock_guard<std::mutex> lock(g_out);
        // Closes an open bar line before the table goes to stdout.
        EndProgressLine();
    }
    // A failed job that handed back no record prints no empty table.
    if (started && (code == 0 || !g_table.rows.empty())) PrintTable(g_table);
    // Refusals go to stdout after the table, one line each, with the library's code and text.
    for (const Rejection& r : g_rejections)
        std::printf("%s %lld refused: %d %s\n", r.what.c_str(), r.number, r.code, r.text.c_str());

    if (!started) {
        std::fprintf(stderr, "ecrctl: the job was not started: error %d: %s\n", code, text.c_str());
        // A job that never started names no last record.
        return 1;
    }
    if (code != 0) {
        std::fprintf(stderr, "ecrctl: the job failed: error %d: %s\n", code, text.c_str());
        // Names the record to resume from after a failure or a break-off.
        PrintLastRecord();
        return 1;
    }
    // The job's code follows its last record: earlier refusals must not
    // pass for success with a script that looks only at the status.
    if (!g_rejections.empty()) {
        // Reached only with code 0, so the status still reports refusals the final code does not.
        std::fprintf(stderr, "ecrctl: the job ended, but %zu record%s refused\n", g_rejections.size(),
                     g_rejections.size() == 1 ? " was" : "s were");
        return 1;
    }
    if (o.job == "delete-plu-all") {
        // The job succeeds without a command to the device.
        std::fprintf(stderr, "ecrctl: nothing was deleted: no device deletes all goods (job 8 only opens and "
                             "closes the line); delete goods with delete-plu\n");
        // Exits with 0 but warns on stderr, even under --quiet, that nothing was deleted.
        return 0;
    }
    // "done" is printed only on full success and only when not quiet.
    if (!g_quiet) std::fprintf(stderr, "ecrctl: done\n");
    return 0;
}
