// Fault log and symbol map reader.
//
// The board's fault logger appends a text report to "/fault_log.txt" when
// a process crashes. A report starts at a line beginning "=== Fault Time :
// " and runs to the next such line; a line beginning "PC is at " carries
// the faulting address in its next 8 characters; the stack dump runs from
// a line beginning (after an optional CR) "SP-dump Start:" to one
// beginning "SP-dump End:". Reports are numbered from 0. "/etc/_app.map"
// is an nm listing ("%08x", type at column 9, name from column 11) that
// ends in the "_end" symbol. Nothing here keeps state: each call opens
// what it reads and closes it again. Crash reports come from the board's
// fault logger; the program itself only notes a lost configuration there.
#pragma once

#include <cstddef>
#include <cstdint>

// n -1: number of reports. -2: size of the largest report plus 80 (0 for
// an empty log). -3: deletes the log, 0 (or -1 when it cannot). -4: the 8
// PC characters of report count into buf with a NUL: 8; -2 count < 0 or
// buf shorter than 9; -3 no such report; -4 no "PC is at " line.
// n >= 0: copies count reports from report n into buf (with_dump 0 leaves
// each stack dump out), whole lines only while they and a NUL fit in
// size: the bytes copied; -2 count < 1 or no buffer; -3 no such report;
// -4 nothing copied. Other n: -2. -1 when the log cannot be opened.
int32_t fault_log_access(int32_t n, int32_t count, char* buf, int32_t with_dump, size_t size);

// Keeps the newest keep reports, stack dumps included, by way of the work
// file "/_fault_log.txt". 0 trimmed; the number of reports when there are
// no more than keep; -1 keep < 1; -2 no reports or no log; -3 the work
// file cannot be made.
int32_t fault_log_trim(int32_t keep);

// Appends a report of its own: the marker line with the board's time, then
// text (one or more lines). 0, or -1 when the log cannot be written.
int32_t fault_log_note(const char* text);

// The same report in the maintenance log "/maint_log.txt", which holds the
// console's records of what operators did, apart from the crash reports
// (so they never count, show or get trimmed as faults); the log keeps its
// newest 100 reports. 0, or -1 when it cannot be written.
int32_t maint_log_note(const char* text);

// Looks up the hex address in the symbol map: the line of the symbol at
// or below it, without its LF, into out (NUL-terminated within size); its
// length. -1 no map; -2 the map does not end in "_end"; -3 the address
// lies beyond "_end"; -4 no line found.
int32_t app_map_lookup(const char* hex, char* out, size_t size);
