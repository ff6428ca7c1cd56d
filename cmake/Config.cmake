# The application configuration is compiled in; see config/.
set(NUVEL_CONFIG_GENERATED "")
