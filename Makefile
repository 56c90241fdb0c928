# The two entry points: `make run` and `make test`. Both install what is missing first.
# `make test-sanitize` builds and runs every test again under AddressSanitizer and UBSan (CI runs it
# after `make test`).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
DEVICE ?= $(BUILD_DIR)/device
RUN_ARGS ?=

SAN_DIR ?= build-sanitize
SAN_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer
# Line tables are enough for the sanitizers' stack traces and keep this build a fraction of the size.
SAN_OPT = -O2 -g1 -DNDEBUG
# Under the sanitizers g++ 12 reports false positives of these; they stay warnings there.
SAN_WARNINGS = -Wno-error=format-truncation -Wno-error=maybe-uninitialized -Wno-error=null-dereference -Wno-error=array-bounds

.PHONY: run test test-sanitize deps build configure clean format format-check

run: build
	$(BUILD_DIR)/quilbex-sim --device $(DEVICE) --panel $(RUN_ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The firmware's objects live as long as the process, so leak reports are off; any other finding
# fails its test.
test-sanitize: deps
	@if [ ! -f $(SAN_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DCMAKE_C_FLAGS="$(SAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS) $(SAN_WARNINGS)" \
	    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SAN_OPT)" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SAN_OPT)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)"; fi
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); fi

deps:
	@./scripts/install-deps.sh

# The code style of .clang-format: `format` rewrites the sources, `format-check` only counts.
format:
	@./scripts/format.sh

format-check:
	@./scripts/format.sh --check

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR)
