// The console prompts over any pair of streams (the public ones use standard input
// and output).
#pragma once

#include <cstdio>

namespace qx::utils {

int prompt_double(std::FILE *in, std::FILE *out, const char *prompt, double *value);
int prompt_float(std::FILE *in, std::FILE *out, const char *prompt, float *value);
int prompt_int(std::FILE *in, std::FILE *out, const char *prompt, int *value);
int prompt_short(std::FILE *in, std::FILE *out, const char *prompt, short *value);
int prompt_flag(std::FILE *in, std::FILE *out, const char *prompt, char *flag);
int prompt_string(std::FILE *in, std::FILE *out, const char *prompt, char *text, int size);

} // namespace qx::utils
