# Tovrel Hotel: make run | make test | make build
BUILD ?= build
export CCACHE_BASEDIR := $(CURDIR)
# Debug info names the build folder; leaving it out of the cache key lets every
# clone of the project share compiled objects.
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap build run test bench clean route-guards

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	@bash scripts/build "$(BUILD)"

run: build
	@bash scripts/run "$(BUILD)"

test: build
	@bash scripts/run-tests "$(BUILD)"

# Rewrites the web client's copy of the route table after a change to the table
# or to a module's routes (a test fails until it is refreshed).
route-guards: bootstrap
	@bash scripts/route-guards "$(BUILD)"

bench: build
	@cmake --build "$(BUILD)" --target benchmarks

clean:
	rm -rf "$(BUILD)"

# Fuzzes the multicast DNS packet parser for a fixed time (FUZZ_SECONDS, 60 by
# default); never part of "make test".
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: build
	@cmake --build "$(BUILD)" --target fuzz_mdns_packet
	@mkdir -p "$(BUILD)/fuzz-corpus/mdns"
	@"$(BUILD)/fuzz_mdns_packet" -max_total_time=$(FUZZ_SECONDS) -max_len=1500 "$(BUILD)/fuzz-corpus/mdns"
