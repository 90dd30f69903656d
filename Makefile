# Tovrel Hotel: make run | make test | make build
BUILD ?= build
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all bootstrap build run test bench clean

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	@bash scripts/build "$(BUILD)"

run: build
	@bash scripts/run "$(BUILD)"

test: build
	@bash scripts/run-tests "$(BUILD)"

bench: build
	@cmake --build "$(BUILD)" --target benchmarks

clean:
	rm -rf "$(BUILD)"
