/* Uses the installed headers and library from C. */
#include <quem/quem.h>
#include <string.h>

int main(void) { return strcmp(err_name(ERR_NO_MEM), "ERR_NO_MEM") == 0 ? 0 : 1; }
