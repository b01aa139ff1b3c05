# Builds the plain and the two sanitizer trees side by side under one job pool (make -jN -f
# .ci/builds.mk): each tree's serial stretches (links, test discovery) fill with the others' work.
# The trees must be configured first (tools/configure.sh).
.PHONY: all plain address thread
all: plain address thread

plain:
	+$(MAKE) --no-print-directory -C build
address:
	+$(MAKE) --no-print-directory -C build-asan
thread:
	+$(MAKE) --no-print-directory -C build-tsan
