// The option pages of a node (internet, advanced, cost sharing) and the new-node
// defaults (F3). A page edits the record in the manager's buffer and stores its values
// however it is left.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// The pages, as field edit procedures of the node manager (record, x, y, attribute).
void EditInternetOptions(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
void EditAdvancedOptions(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
void EditCostSharing(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
// The new-node defaults of the configuration; BlankNode rebuilt and copied into entry.
void EditNodeDefaults(std::uint8_t* entry);

// The one-key operations of billing and send bill (no page uses them).
std::string BillingText(std::uint8_t value);
std::string SendBillText(std::uint8_t value);
void ShowBilling(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
void ShowSendBill(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
// No, Yes, Membership, No ...
void CycleBilling(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
// Monthly, Weekly, Direct, Yearly, Monthly ...; send on made 1 from 0 (not Direct),
// at most 7 for Weekly and 12 for Yearly.
void CycleSendBill(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);

}  // namespace tvx
