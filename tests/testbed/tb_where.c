/* A task that tells its parent where it runs: the host name it sees, the
 * test bed host number it inherited from its daemon, and its working folder.
 * Without a parent it prints the same on standard output. */
#include <limits.h>
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  char host[256] = "", wd[PATH_MAX] = "";
  const char* number = getenv("TESTBED_HOST");
  gethostname(host, sizeof host - 1);
  if (!getcwd(wd, sizeof wd)) wd[0] = '\0';
  if (!number) number = "?";
  pvm_mytid();
  int parent = pvm_parent();
  if (parent > 0) {
    pvm_initsend(PvmDataDefault);
    pvm_pkstr(host);
    pvm_pkstr((char*)number);
    pvm_pkstr(wd);
    pvm_send(parent, 7);
  } else {
    printf("%s %s %s\n", host, number, wd);
  }
  pvm_exit();
  return 0;
}
