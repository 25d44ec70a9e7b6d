// The 8-byte block cipher of the saved password. It is built on the DES tables but is not
// DES: bits are numbered from the least significant bit of each byte, S-box values enter
// the round result least significant bit first, and the halves are not exchanged after the
// last round. Passwords saved by earlier clients decipher only with exactly these choices,
// so no library cipher can stand in for it.
#pragma once

#include <cstdint>

// Computes the 16 round keys of an 8-byte key into process-wide state: every later block
// uses them, on any thread, until the next key. Not re-entrant; the sign-in dialog keys and
// uses it on the GUI thread only.
void desSetKey(const uint8_t key[8]);

// One block with the current key: direction 0 enciphers, any other value deciphers.
// `output` may be `input`.
void desCryptBlock(uint8_t output[8], const uint8_t input[8], int direction);
