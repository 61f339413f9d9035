# The wallet engine's shared records, a library of their own so that storage
# can convert rows into them without the rest of the engine. Included from
# both src/db and src/wallet; the first include defines the target.
include_guard(GLOBAL)
zazu_component(wallet_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model.cpp ${CMAKE_CURRENT_LIST_DIR}/model_json.cpp
  DEPS zazu_base zazu_json PkgConfig::SODIUM)
