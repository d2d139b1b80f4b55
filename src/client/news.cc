/*
 * Turns one server message, chosen by its code, into a ClNews. ClReadNews handles talk, cross-room
 * talk, bare strings and single numbers itself, hands room and movement codes to readRoom, and
 * readRoom hands list codes on to readLists. The clRoom, clOccupant and clListed helpers map the
 * three wire records onto ClRoom and ClPerson. Each text passes through ClVisible as it is read. A
 * code that no branch matches leaves the ClNews empty.
 */
#include "client/news.h"

#include "client/visible_text.h"
#include "common/protocol.h"
#include "common/room_records.h"

namespace {

ClRoom clRoom(const PrSv_RmLstInfoRec& rec) {
  // roomNum is narrowed to 16 bits, and any nonzero locked field counts as locked.
  return ClRoom{static_cast<std::uint16_t>(rec.roomNum), rec.numOccupants, rec.locked != 0,
                ClVisible(rec.name.view())};
}

ClPerson clOccupant(const PrSv_RoomOccRec& occ) {
  // Occupant records fill colour and position but no room, so room stays 0.
  return ClPerson{occ.ID, ClVisible(occ.Name.view()), 0, occ.FaceColor, occ.HorzPos,
                  occ.VertPos};
}

ClPerson clListed(const PrSv_UserLstInfoRec& e) {
  // Listed users carry a room but no colour or position, so those stay 0.
  return ClPerson{e.ID, ClVisible(e.name.view()), e.roomNum, 0, 0, 0};
}

void readTalk(WireReader& r, ClNews& n) {
  PrSv_TalkRec t;
  PrGet(r, t);
  n.who = t.ID;
  n.text = ClVisible(t.chat);
}

void readLists(std::uint32_t code, WireReader& r, ClNews& n) {
  if (code == Msg_Rmls) {
    PrSv_RoomListRec list;
    PrGet(r, list);  // the whole entries present, even when the count claims more
    for (const PrSv_RmLstInfoRec& e : list.rooms) n.rooms.push_back(clRoom(e));
  } else if (code == Msg_RlUd || code == Msg_RmNm) {
    PrSv_RmLstInfoRec rec;
    // A room is added only when PrGet reports the record was read.
    if (PrGet(r, rec)) n.rooms.push_back(clRoom(rec));
  } else if (code == Msg_Ulls) {
    PrSv_UserListRec list;
    PrGet(r, list);
    for (const PrSv_UserLstInfoRec& e : list.users) n.people.push_back(clListed(e));
  } else if (code == Msg_UlUd) {
    PrSv_UserLstInfoRec e;
    if (PrGet(r, e)) n.people.push_back(clListed(e));
  } else if (code == Msg_RmOc) {
    PrSv_RoomOcLstRec list;
    PrGet(r, list);
    for (const PrSv_RoomOccRec& occ : list.occupants) n.people.push_back(clOccupant(occ));
  }
}

void readRoom(std::uint32_t code, WireReader& r, ClNews& n) {
  if (code == Msg_RmIn) {
    PrSv_RmInfoRec info;
    PrGet(r, info);
    n.rooms.push_back(ClRoom{info.roomNum, 0, false, ClVisible(info.name.view())});
  } else if (code == Msg_RmEn || code == Msg_Name) {
    PrSv_RoomOccRec occ;
    if (PrGet(r, occ)) n.people.push_back(clOccupant(occ));
  } else if (code == Msg_RmLv) {
    // The leaver arrives as a bare 32-bit reference, with no record around it.
    n.who = r.u32();
  } else if (code == Msg_UsMv) {
    PrSv_UserPosRec pos;
    PrGet(r, pos);
    n.who = pos.ID;
    n.horz = pos.horz;
    n.vert = pos.vert;
  } else if (code == Msg_FRGB) {
    PrSv_UserRGBFace face;
    PrGet(r, face);
    n.who = face.ID;
    n.number = face.FaceData;
  } else {
    readLists(code, r, n);
  }
}

}  // namespace

ClNews ClReadNews(std::uint32_t code, std::string_view payload) {
  WireReader r(payload);
  ClNews n;
  // Talk and xTlk share one record: the speaker and the chat text.
  if (code == Msg_Talk || code == Msg_xTlk) {
    readTalk(r, n);
  } else if (code == Msg_CrTk) {
    PrSv_CrsRmTlkRec t;
    PrGet(r, t);
    n.who = t.ID;
    n.number = t.color;
    n.name = ClVisible(t.name.view());
    n.text = ClVisible(t.chat);
  } else if (code == Msg_LMsg || code == Msg_SNme) {
    // These messages carry only a string, which becomes the text.
    n.text = ClVisible(r.cstring());
  } else if (code == Msg_UAre || code == Msg_UsCt || code == Msg_Kill || code == Msg_ARmI) {
    // UAre's number is 32 bits on the wire; UsCt, Kill and ARmI carry 16 bits, widened into
    // number.
    n.number = code == Msg_UAre ? r.u32() : r.u16();
  } else {
    readRoom(code, r, n);
  }
  return n;
}
