# Writes the game list that lies beside the player: games.ini with the digest
# of the 3D demo's engine as this build made it.
#   cmake -DIN=<games.ini> -DOUT=<build/games.ini> -DROOM_EXE=<TORQUE.EXE> -P ShipGamesIni.cmake
file(SHA256 "${ROOM_EXE}" digest)
file(READ "${IN}" text)
string(REPLACE "@ROOM_SHA256@" "${digest}" text "${text}")
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
