// bench_cli_ls_parse FILE [TIMES]: reads a device's `ls -la` reply from FILE
// and parses it TIMES times (1 by default) as `velmora ls` does, then prints
// the processor time of one parse in seconds and the number of rows.
#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "velmora/remotefs.h"

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_cli_ls_parse FILE [TIMES]\n");
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "bench_cli_ls_parse: cannot read %s\n", argv[1]);
    return 1;
  }
  const QByteArray reply = file.readAll();
  const int times = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  // The first hundred lines first, untimed: the MIME database that names
  // the types loads once per process, whatever the listing's length. The
  // whole listing is then parsed as velmora ls parses it, once per process.
  qsizetype head = 0;
  for (int line = 0; line < 100 && head >= 0; ++line) head = reply.indexOf('\n', head + 1);
  std::size_t rows = velmora::remotefs::parse_ls_listing(reply.left(head < 0 ? reply.size() : head)).rows.size();
  const double before = cpu_seconds();
  for (int i = 0; i < times; ++i) rows = velmora::remotefs::parse_ls_listing(reply).rows.size();
  const double each = (cpu_seconds() - before) / times;
  std::printf("%.9f %zu\n", each, rows);
  return 0;
}
