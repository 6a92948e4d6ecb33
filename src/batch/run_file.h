// SPDX-License-Identifier: BSD-2-Clause
// The restore run's own files on drive C:, as one set of forms: the lines
// the take writes into RUN.BAT around each request, and the lines they
// (and RUNMARK.COM, runmark.asm assembled) leave in RUN.RES, which the run
// reads back. RUN.BAT's request K of the run stands between
//     RUNMARK K TOKEN                       (or, under cmd, an ECHO of
//                                            the mark and VERIFY OTHER)
//     tape restore ...
//     IF NOT ERRORLEVEL 1 ECHO LEVEL0 K TOKEN >>C:\RUN.RES
// so that RUN.RES gains "EXITE K TOKEN" (E the exit code DOS reported for
// the tape call before) and "MARK K TOKEN" when its tape call starts, and
// "LEVEL0 K TOKEN " when it ended with errorlevel 0; after the last of N
// requests stands the end mark, the start mark of N + 1, which RUN.RES
// gains only when RUN.BAT ran to its end. TOKEN is the run's own, so that
// lines of any other run are never taken for its results.
#ifndef VOLTRIEV_RUN_FILE_H
#define VOLTRIEV_RUN_FILE_H

#include <cstddef>
#include <string>

// The word a start mark's line starts with, and the one a result line
// starts with, the level's digit right after it.
constexpr char RUN_MARK_TAG[] = "MARK";
// The word of the line RUNMARK.COM writes before its mark, the exit code
// of the program before it right after it.
constexpr char RUN_EXIT_TAG[] = "EXIT";
constexpr char RESULT_TAG[] = "LEVEL";

// The result file as DOS names it, where RUNMARK.COM writes.
constexpr char RUN_RESULTS_DOS[] = "C:\\RUN.RES";

// The start mark's DOS name, called in RUN.BAT from C:\, and its bytes.
constexpr char RUNMARK_NAME[] = "RUNMARK";
extern const unsigned char RUNMARK_COM[];
extern const size_t RUNMARK_COM_SIZE;

// Appends to out the lines of RUN.BAT that mark the start of request n:
// "MARK n TOKEN" into the DOS file results, and the errorlevel set to 1, so
// that a tape call that cannot run leaves 1 behind. With mark (a DOS
// program), one call of it; otherwise (cmd) an ECHO, and VERIFY OTHER,
// which fails. False when a line would be too long for DOS.
bool put_mark_lines(std::string *out, long n, const char *results, const char *token,
                    const char *mark);

// Appends to out the line that records request n's success in the DOS
// file results: "LEVEL0 n TOKEN" where its errorlevel is 0. ECHO leaves
// the errorlevel as it was; the token keeps the blank before >> from
// meeting a digit that would name a handle. False when too long for DOS.
bool put_result_line(std::string *out, long n, const char *results, const char *token);

// The token of the run file text: the one its first result line carries,
// or empty when it has none.
std::string token_of(const std::string &run);

// Reads one line of the result file (without its CR LF): "MARK K TOKEN"
// or "LEVEL0 K TOKEN", the token its last field, blanks after it allowed
// and nothing else. *mark tells which, *k its request. False when it is
// not a line of the run with token.
bool parse_result(const std::string &line, const std::string &token, bool *mark,
                  unsigned long *k);

// Reads one line of the result file (without its CR LF) that RUNMARK.COM
// writes before its mark: "EXITE K TOKEN", E the exit code (0 to 255) DOS
// reported for the program before mark K, as parse_result reads the rest.
// False when it is not such a line of the run with token.
bool parse_exit_line(const std::string &line, const std::string &token, unsigned long *k,
                     int *code);

#endif
