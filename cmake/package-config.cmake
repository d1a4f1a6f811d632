# Read by cpack before each generator runs. A zip entry's time is a local
# time, so the archive would depend on the packager's time zone: UTC for
# every packager.
set(ENV{TZ} UTC0)
