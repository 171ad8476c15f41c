/* Runs the handle comparisons of the programs that include <windows.h> first and
   last, in C and in C++. */
#include <stdio.h>

int windows_first_c(void);
int windows_last_c(void);
int windows_first_cpp(void);
int windows_last_cpp(void);

int main(void)
{
    const int failures = windows_first_c() + windows_last_c() + windows_first_cpp() + windows_last_cpp();
    printf("%s\n", failures == 0 ? "all handle comparisons hold" : "handle comparisons failed");
    return failures == 0 ? 0 : 1;
}
