// profile_save_helper FILE KEY VALUE: writes KEY=VALUE into section "Init" of FILE and
// saves it. Exit status 0 when the save succeeded, 1 when it failed, 2 on bad usage.
#include "ini/profile.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quillfen::TProfile profile("Init", argv[1]);
  profile.WriteString(argv[2], argv[3]);
  return profile.Flush() ? 0 : 1;
}
