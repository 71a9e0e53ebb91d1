#include "proxy/proxy.h"

#include "host/log.h"

int run_proxy() {
    log_print(0, "proxy: sniffer mode is not yet available in this build");
    return 1;
}
