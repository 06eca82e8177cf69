// The file echoes a node is connected to: every file echo of the setup, a check mark
// on those whose connection list holds the node; Enter connects or changes how it is
// connected, Del disconnects. FAREAS is read and rewritten through its data-file
// class, under the share mode a processor takes, one record at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "screen/viewmgr.h"

namespace tvx {

inline constexpr std::size_t kConnectedMarkBytes = 4000;

class ConnectedEchoList : public ViewMgrOBJ {
 public:
  // The list's own settings: header, status text, keys, cleared marks.
  void Init(const WorkFile& file);
  // Fills one line per FAREAS index entry; an echo whose record cannot be read shows
  // its tag and "(unreadable)".
  void Fill();
  void Done() override;
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;

  bool Marked(std::uint32_t n) const;
  void SetMark(std::uint32_t n, bool on);
  // Edits the connection of line n: the status window, then the record written when
  // the status changed.
  void EditConnection(std::uint32_t n);
  // Removes the node from line n's echo.
  void Disconnect(std::uint32_t n);

  netaddress Node{};
  std::vector<std::uint8_t> Marks;
  std::vector<std::string> Tags;  // the tag of each line
  std::vector<bool> Unreadable;
};

// The status window over a connection status byte; returns the status rebuilt from
// its switches and choice.
std::uint8_t EditConnectionStatus(std::uint8_t status, std::uint8_t helpTopic);
// The list line of a file echo.
std::string ConnectedEchoLine(std::string_view tag, std::string_view description);
void ShowConnectedEchoList(const netaddress& node, std::uint8_t helpTopic);

}  // namespace tvx
