# One entry point. Every target runs the setup step first.
#   make images : build/target/pcd_service_pei.efi, build/target/status_code_dispatch_pei.efi
#   make test   : all three flavours built, every test through CTest
#   make run    : the main job
#   make bin    : links to the host tools in bin/
#   make qemu   : the sample platform as a ROM, booted on QEMU from the reset vector
#   make qemu-debug : the same, halted with the gdb stub and a gdb script
#   make coverage : source and object-code coverage reports in build/coverage/
BUILD   := $(CURDIR)/build
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev

.PHONY: all setup images host32 host64 fuzz32 test run bin qemu qemu-debug bench fuzz coverage clean

all: images host32 host64

setup:
	@bash scripts/setup.sh

images: setup
	@# The compile flags come from the toolchain file at the first configure only.
	@if [ cmake/ia32-pe.toolchain.cmake -nt $(BUILD)/target/CMakeCache.txt ]; then rm -rf $(BUILD)/target; fi
	@$(CMAKE) -S . -B $(BUILD)/target -DPEI_FLAVOUR=target \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/ia32-pe.toolchain.cmake >/dev/null
	@cmake --build $(BUILD)/target -j $(JOBS)

host32: setup
	@$(CMAKE) -S . -B $(BUILD)/host32 -DPEI_FLAVOUR=host32 >/dev/null
	@cmake --build $(BUILD)/host32 -j $(JOBS)

host64: setup images
	@$(CMAKE) -S . -B $(BUILD)/host64 -DPEI_FLAVOUR=host64 -DPEI_IMAGE_DIR=$(BUILD)/target >/dev/null
	@cmake --build $(BUILD)/host64 -j $(JOBS)

fuzz32: setup
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(BUILD)/fuzz32 -DPEI_FLAVOUR=fuzz32 >/dev/null
	@cmake --build $(BUILD)/fuzz32 -j $(JOBS)

test: images host32 host64
	@cd $(BUILD)/host32 && ctest --output-on-failure -j $(JOBS)
	@cd $(BUILD)/host64 && ctest --output-on-failure -j $(JOBS)

# The build as one progress line (its output in build/run-build.log, shown
# when it fails), then the boot log. RUN_ARGS go to pei_emu or, for
# --sku N, to the run script: make run RUN_ARGS="--sku 1 --trace-ppi".
run: setup
	@mkdir -p $(BUILD)
	@printf 'run: building the images and the emulator (log in build/run-build.log) ... '
	@$(MAKE) --no-print-directory images host64 >$(BUILD)/run-build.log 2>&1 || \
	  { echo failed; tail -n 30 $(BUILD)/run-build.log; exit 1; }
	@echo done
	@bash emulator/run_sample.sh $(BUILD)/target $(BUILD)/host64 $(RUN_ARGS)

# Links to the host tools in bin/, so that they are on a short path.
TOOLS := emulator/pei_emu emulator/fvpack qemu_foundation/rompack tools/pcdtool/pcdtool tools/pe_check/pe_check tools/pe2te/pe2te
bin: host64
	@mkdir -p bin
	@for t in $(TOOLS); do [ -x $(BUILD)/host64/$$t ] && ln -sf $(BUILD)/host64/$$t bin/; done; true
	@echo "bin: $$(ls bin | tr '\n' ' ')"

qemu: images host64
	@bash qemu_foundation/run_qemu.sh $(BUILD)/target $(BUILD)/host64 $(BUILD)/qemu

qemu-debug: images host64
	@bash qemu_foundation/run_qemu.sh $(BUILD)/target $(BUILD)/host64 $(BUILD)/qemu --debug --timeout 3600

bench: setup
	@bash bench/run_bench.sh

# The libFuzzer targets, then pei_emu on damaged volumes (PEI_EMU_FUZZ_RUNS).
fuzz: setup images host64
	@status=0; bash fuzz/run_fuzz.sh || status=1; \
	  bash emulator/fuzz/fuzz_pei_emu.sh $(BUILD)/target $(BUILD)/host64 "$${PEI_EMU_FUZZ_RUNS:-3000}" || status=1; \
	  exit $$status

# The source coverage of the host tests and the object-code coverage of the
# images in build/coverage/ (coverage/README.md).
coverage: setup images host64
	@bash coverage/run_coverage.sh

clean:
	rm -rf $(BUILD) bin
