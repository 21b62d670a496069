/* Compiled as C11 with -pedantic -Werror: the public interface stays usable
 * from C. Calls a few functions so the link is checked too. */
#include "quem/quem.h"

#include <string.h>

int main(void) {
  if (strcmp(err_name(0), "NO_ERROR") != 0) return 1;
  if (strcmp(err_name(ERR_ZOOM_TIMEOUT), "ERR_ZOOM_TIMEOUT") != 0) return 1;
  if (u_print_target() != stderr) return 1;
  return 0;
}
