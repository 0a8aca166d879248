# Where scripts/bootstrap keeps the dependency cache: KT3_DEPS_DIR, else the user's cache folder.
if(DEFINED ENV{KT3_DEPS_DIR})
  set(KT3_DEFAULT_DEPS_DIR "$ENV{KT3_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(KT3_DEFAULT_DEPS_DIR "$ENV{XDG_CACHE_HOME}/kt3-deps")
else()
  set(KT3_DEFAULT_DEPS_DIR "$ENV{HOME}/.cache/kt3-deps")
endif()
