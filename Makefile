# One entry point. Every target runs the setup step first.
#   make images : build/target/pcd_service_pei.efi, build/target/status_code_dispatch_pei.efi
#   make images ARCH=x64 : the X64 flavour, build/target-x64 (both modules, the sample PEIMs, the ROM foundation)
#   make test   : all three flavours built, every test through CTest, and the
#                 image behaviour tests on one variant (make variant-test)
#   make run    : the main job (PLATFORM=DIR or LAYOUT=FILE: a platform of your own;
#                 ARCH=x64: the X64 images on the emulated CPU in 64-bit mode)
#   make bin    : links to the host tools in bin/
#   make install PREFIX=DIR : tools, man pages, images of both widths, headers, gdb extension
#   make qemu   : the sample platform as a ROM, booted on QEMU from the reset vector
#                 (ARCH=x64: the X64 ROM on qemu-system-x86_64)
#   make qemu-debug : the same, halted with the gdb stub and a gdb script
#   make coverage : source and object-code coverage reports in build/coverage/
BUILD   := $(CURDIR)/build
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev
# The width the images are built for and run at: ia32 (build/target) or x64
# (build/target-x64), for make images, run, qemu and qemu-debug; make
# install and make bench take both, whatever ARCH says.
ARCH    ?= ia32
ifeq ($(filter $(ARCH),ia32 x64),)
$(error ARCH is ia32 or x64, not '$(ARCH)')
endif

.PHONY: install all setup images target-ia32 target-x64 host32 host64 fuzz32 test variant-test run bin qemu qemu-debug bench fuzz coverage clean

all: images host32 host64

setup:
	@bash scripts/setup.sh

# make images VARIANT=COMPILER-OPT[-nolto] builds the modules (and the sample
# PEIMs their behaviour tests boot) another way, into build/target-VARIANT:
# COMPILER clang or gcc, OPT O1, O2, Os or Oz; gcc builds without link-time
# optimisation. The shipped build is clang-Os with it, in build/target.
ifdef VARIANT
ifneq ($(ARCH),ia32)
$(error VARIANT builds the IA-32 images another way; give no ARCH with it)
endif
VARIANT_WORDS := $(subst -, ,$(VARIANT))
TARGET_DIR := $(BUILD)/target-$(VARIANT)
TARGET_ARGS := -DPEI_VARIANT=$(VARIANT) -DPEI_VARIANT_COMPILER=$(word 1,$(VARIANT_WORDS)) \
  -DPEI_VARIANT_OPT=-$(word 2,$(VARIANT_WORDS)) -DPEI_VARIANT_LTO=$(if $(filter nolto,$(VARIANT_WORDS)),OFF,ON)
TARGET_BUILD := --target pcd_service_pei status_code_dispatch_pei sample_console_pei sample_demo_pei
else
TARGET_DIR := $(BUILD)/target
endif

images: target-$(ARCH)

# configure_target DIR TOOLCHAIN CMAKE-ARGS BUILD-ARGS: the compile flags come
# from the toolchain file (and the link rule it includes) at the first
# configure only, so a newer file configures afresh.
define configure_target
	@if [ $(2) -nt $(1)/CMakeCache.txt ] || [ cmake/pe_link_rule.cmake -nt $(1)/CMakeCache.txt ]; then rm -rf $(1); fi
	@$(CMAKE) -S . -B $(1) -DPEI_FLAVOUR=target $(3) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/$(2) >/dev/null
	@cmake --build $(1) -j $(JOBS) $(4)
endef

target-ia32: setup
	$(call configure_target,$(TARGET_DIR),cmake/ia32-pe.toolchain.cmake,$(TARGET_ARGS),$(TARGET_BUILD))

target-x64: setup
	$(call configure_target,$(BUILD)/target-x64,cmake/x64-pe.toolchain.cmake)

host32: setup
	@$(CMAKE) -S . -B $(BUILD)/host32 -DPEI_FLAVOUR=host32 >/dev/null
	@cmake --build $(BUILD)/host32 -j $(JOBS)

# The host tools and tests; the tests of X64 images read build/target-x64.
host64: setup target-ia32 target-x64
	@$(CMAKE) -S . -B $(BUILD)/host64 -DPEI_FLAVOUR=host64 -DPEI_IMAGE_DIR=$(BUILD)/target \
	  -DPEI_X64_IMAGE_DIR=$(BUILD)/target-x64 >/dev/null
	@cmake --build $(BUILD)/host64 -j $(JOBS)

fuzz32: setup
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(BUILD)/fuzz32 -DPEI_FLAVOUR=fuzz32 >/dev/null
	@cmake --build $(BUILD)/fuzz32 -j $(JOBS)

test: target-ia32 target-x64 host32 host64
	@cd $(BUILD)/host32 && ctest --output-on-failure -j $(JOBS)
	@cd $(BUILD)/host64 && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory variant-test

# The behaviour tests of the images (label image_behaviour) on one variant
# besides the shipped build, TEST_VARIANT, booted by a host64 build of its
# own (build/host64-TEST_VARIANT); make test runs them.
TEST_VARIANT ?= gcc-O2
variant-test: setup
	@$(MAKE) --no-print-directory images VARIANT=$(TEST_VARIANT)
	@$(CMAKE) -S . -B $(BUILD)/host64-$(TEST_VARIANT) -DPEI_FLAVOUR=host64 \
	  -DPEI_IMAGE_DIR=$(BUILD)/target-$(TEST_VARIANT) -DPEI_IMAGE_VARIANT=$(TEST_VARIANT) >/dev/null
	@cmake --build $(BUILD)/host64-$(TEST_VARIANT) -j $(JOBS) --target image_behaviour_tests
	@cd $(BUILD)/host64-$(TEST_VARIANT) && ctest --output-on-failure -j $(JOBS) -L image_behaviour

# A platform: the folder holding its flash layout (flash.yaml), which names
# its database description, variables and files; or LAYOUT naming the
# layout itself. The sample platform by default:
#   make run PLATFORM=my_board          make qemu LAYOUT=my_board/rom.yaml
PLATFORM ?= sample_platform
LAYOUT   ?= $(PLATFORM)/flash.yaml

# The build as one progress line (its output in build/run-build.log, shown
# when it fails), then the boot log. The volume stays in build/run/
# (ARCH=x64: build/run-x64/, packed from build/target-x64's images; the
# layout must name x64 in its arch). RUN_ARGS go to pei_emu or, for --sku N,
# to the run script: make run RUN_ARGS="--sku 1 --trace-ppi --dump-pcd".
RUN_TARGET := $(if $(filter x64,$(ARCH)),$(BUILD)/target-x64,$(BUILD)/target)
RUN_OUT    := $(if $(filter x64,$(ARCH)),$(BUILD)/run-x64,$(BUILD)/run)
run: setup
	@mkdir -p $(BUILD)
	@printf 'run: building the images and the emulator (log in build/run-build.log) ... '
	@$(MAKE) --no-print-directory target-$(ARCH) host64 >$(BUILD)/run-build.log 2>&1 || \
	  { echo failed; tail -n 30 $(BUILD)/run-build.log; exit 1; }
	@echo done
	@bash emulator/run_sample.sh $(RUN_TARGET) $(BUILD)/host64 --layout $(LAYOUT) --arch $(ARCH) --out $(RUN_OUT) $(RUN_ARGS)

# Links to the host tools in bin/, so that they are on a short path.
TOOLS := emulator/pei_emu emulator/fvpack qemu_foundation/rompack tools/pcdtool/pcdtool tools/pe_check/pe_check tools/pe2te/pe2te
bin: host64
	@mkdir -p bin
	@for t in $(TOOLS); do [ -x $(BUILD)/host64/$$t ] && ln -sf $(BUILD)/host64/$$t bin/; done; true
	@echo "bin: $$(ls bin | tr '\n' ' ')"

# QEMU_ARGS go to the run script: make qemu QEMU_ARGS=--dump-pcd.
# The tools with their man pages, the two modules with their symbol files,
# the ROM foundation and boot block, the sample PEIMs (each of these at both
# widths, whatever ARCH says), the gdb extension and the PI/PPI headers,
# under PREFIX (scripts/install.sh says where each goes).
PREFIX ?= /usr/local
install: target-ia32 target-x64 host64
	@bash scripts/install.sh "$(PREFIX)" $(BUILD)/target $(BUILD)/host64 $(BUILD)/target-x64

# ARCH=x64: the X64 ROM (build/target-x64's images, foundation and boot
# block, in build/qemu-x64) on qemu-system-x86_64.
QEMU_TARGET := $(if $(filter x64,$(ARCH)),$(BUILD)/target-x64,$(BUILD)/target)
QEMU_OUT    := $(if $(filter x64,$(ARCH)),$(BUILD)/qemu-x64,$(BUILD)/qemu)
qemu: target-$(ARCH) host64
	@bash qemu_foundation/run_qemu.sh $(QEMU_TARGET) $(BUILD)/host64 $(QEMU_OUT) --layout $(LAYOUT) --arch $(ARCH) $(QEMU_ARGS)

qemu-debug: target-$(ARCH) host64
	@bash qemu_foundation/run_qemu.sh $(QEMU_TARGET) $(BUILD)/host64 $(QEMU_OUT) --layout $(LAYOUT) --arch $(ARCH) --debug --timeout 3600 $(QEMU_ARGS)

# The bench (the IA-32 and the X64 images, whatever ARCH), then the gdb
# session of qemu_foundation/README.md from the IA-32 images just measured.
bench: setup
	@bash bench/run_bench.sh
	@bash qemu_foundation/gdb_session.sh $(BUILD)/target $(BUILD)/host64 $(BUILD)/qemu --readme qemu_foundation/README.md

# The libFuzzer targets, then pei_emu on damaged volumes (PEI_EMU_FUZZ_RUNS).
fuzz: setup target-ia32 host64
	@status=0; bash fuzz/run_fuzz.sh || status=1; \
	  bash emulator/fuzz/fuzz_pei_emu.sh $(BUILD)/target $(BUILD)/host64 "$${PEI_EMU_FUZZ_RUNS:-3000}" || status=1; \
	  exit $$status

# The source coverage of the host tests and the object-code coverage of the
# images in build/coverage/ (coverage/README.md).
coverage: setup images host64
	@bash coverage/run_coverage.sh

clean:
	rm -rf $(BUILD) bin
