# The two entry points: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
DEVICE ?= $(BUILD_DIR)/device
RUN_ARGS ?=

.PHONY: run test deps build configure clean

run: build
	$(BUILD_DIR)/quilbex-sim --device $(DEVICE) --panel $(RUN_ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); fi

deps:
	@./scripts/install-deps.sh

clean:
	rm -rf $(BUILD_DIR)
