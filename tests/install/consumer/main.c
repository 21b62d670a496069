/* Uses the installed headers and library from C: an error name, and the
 * clock and time text, whose C++ inside needs the C++ runtime when the
 * program links the static library. */
#include <quem/quem.h>
#include <string.h>

int main(void) {
  char text[64];
  if (strcmp(err_name(ERR_NO_MEM), "ERR_NO_MEM") != 0) return 1;
  u_sleep_ms(1);
  if (u_time_text_of(0, text) != text || strlen(text) != 19 || text[4] != '-') return 2;
  return 0;
}
