# The two commands of the README: `make run` and `make test`. Both install what is missing first.
PRESET ?= default
BUILD := build/$(PRESET)

.PHONY: deps configure build test run bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@scripts/run-tests $(BUILD)

run: build
	@scripts/run-app $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

clean:
	rm -rf build
