// Sniffer mode: relays one game client at a time to a real host and logs the
// decoded traffic of both directions.
#pragma once

int run_proxy();
