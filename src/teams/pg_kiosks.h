// Kiosks of a database say that they are alive, so the organiser's page can
// tell a kiosk that has gone quiet. Run on the store's worker thread only.
#pragma once

#include "teams/pg_link.h"

#include <string>

// How often a kiosk says so, at most.
constexpr int kKioskHeardEverySeconds = 10;

// The name a kiosk shows: TOVAQUILL_KIOSK_NAME, else the host name. Kiosks
// cloned from one image share it; they are told apart by their identity.
std::string kioskName();

// Records that the kiosk of identity `id`, shown as `name`, was heard of
// now. False with the link's lastError set; the caller carries on all the
// same.
bool pgKioskHeard(PgLink& link, const std::string& id, const std::string& name);
