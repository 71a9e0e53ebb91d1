-- Wireshark dissector for the race game's link, as ovalhub's sniffer captures
-- it (--pcap) or as any capture of a game session shows it.
--
-- Layers, as the game and ovalhub read a TCP stream: the telnet byte layer
-- when the session uses it (preference "telnet": commands dropped, 255 255
-- read as one 255), frames "16 16 <packet> 16" with fixed packet lengths and a
-- CRC-16/MODBUS over the packet, the six packet types, and the messages that
-- ARQ_NEW/ARQ blocks carry, reassembled and decoded by name.
--
-- The state of each direction (telnet state, bytes of a frame not yet whole,
-- the message being reassembled) is kept from frame to frame on the first
-- pass; what each frame completed is stored with the frame, so later passes
-- and the GUI show the same tree.
--
-- Display filters: ovalhub.type == 3, ovalhub.msg.id == 1009,
-- ovalhub.car == 2, ovalhub.command.code == 33, ovalhub.bad_checksum (expert).

local p = Proto("ovalhub", "Oval race game link")

-- The link's facts, as src/protocol/ states them. The test suite reads these
-- tables and checks every entry against the protocol layer
-- (tests/protocol/dissector_tables_test.cpp), so keep them flat: one table per
-- statement, each entry a name or [number] key and a number or quoted string.
local packet_names = {[1] = "NULL", [2] = "MASTERPOS", [3] = "SLAVEPOS", [4] = "ARQ_NEW", [5] = "ARQ", [6] = "ACK"}
local packet_lengths = {[1] = 54, [2] = 54, [3] = 31, [4] = 54, [5] = 54, [6] = 6}
local message_names = {
    [1001] = "HELLO", [1002] = "TRACKLIST", [1003] = "TRACKSEL", [1004] = "WEATHER", [1008] = "GRID/READY",
    [1009] = "COMMAND", [1012] = "TRACKCHECK", [1013] = "CLOCKSYNC", [1021] = "INCOMPAT", [1022] = "EXIT",
}
local command_meanings = {
    [1] = "green flag", [2] = "yellow flag", [3] = "white flag", [6] = "chequered flag", [32] = "start driving",
    [33] = "entering session", [34] = "pit stop", [38] = "winner's message", [39] = "session initialised",
    [40] = "finishing position",
}
local session_names = {[0] = "practice", [2] = "qualifying", [4] = "warmup", [6] = "race"}
-- Offsets and sizes counted from 0: packet fields from the type byte, message
-- fields from the payload's first byte. Lua strings count from 1: s:byte(at + 1).
local L = {
    tick = 1, lat = 2, null_host = 3,
    slavepos_flags = 3, slavepos_dlong = 4, slavepos_dlat = 8, slavepos_orient = 12, slavepos_v = 16,
    slavepos_vlat = 20, slavepos_dmg = 24, slavepos_last = 28,
    masterpos_first_slot = 3, masterpos_slot_size = 7, masterpos_slot_count = 7,
    slot_lateral = 0, slot_orient = 2, slot_word = 3, record_car = 4, record_code = 6,
    block_seq = 2, block_length = 3, block_id = 7, block_first_data = 11, block_first_data_size = 41,
    block_data = 3, block_data_size = 49,
    ack_seq = 2, ack_window = 3,
    hello_length = 69, hello_role = 0, hello_role_size = 8, hello_version = 8, hello_version_size = 22,
    hello_car = 30, hello_name = 32, hello_name_size = 26, hello_nick = 58, hello_nick_size = 11,
    tracklist_count = 0, tracklist_names = 34,
    tracksel_length = 19, tracksel_index = 0, tracksel_next_car = 2, tracksel_damage = 4, tracksel_pace = 5,
    tracksel_yellow = 6, tracksel_name = 8, tracksel_name_size = 8, tracksel_race_length = 17,
    weather_temp = 0, weather_field2 = 4, weather_field3 = 8, weather_winddir = 12, weather_wind = 16,
    weather_fields_end = 20,
    grid_length = 44, grid_session = 1, grid_trackver = 2, grid_cars = 3, grid_car_slots = 40,
    grid_next_car = 43, grid_ready_max_length = 3,
    command_length = 6, command_code = 0, command_param = 2,
}
-- The low six bits of a MASTERPOS slot's last byte: a car number below
-- first_record, else what the slot holds.
local slot_codes = {first_record = 40, timing_record = 60, damage_record = 61, empty = 63}
local limits = {scanner_backlog = 4096, announced_length = 65536}

local f = {
    direction = ProtoField.string("ovalhub.direction", "Direction"),
    type = ProtoField.uint8("ovalhub.type", "Packet type", base.DEC, packet_names),
    tick = ProtoField.uint8("ovalhub.tick", "Tick"),
    lat = ProtoField.uint8("ovalhub.lat", "Lat"),
    host = ProtoField.uint8("ovalhub.host", "Host claim"),
    checksum = ProtoField.uint16("ovalhub.checksum", "Checksum", base.HEX),
    checksum_good = ProtoField.bool("ovalhub.checksum.good", "Checksum good"),
    block = ProtoField.uint8("ovalhub.block", "Block"),
    window = ProtoField.uint8("ovalhub.window", "Window (first block missing)"),
    length = ProtoField.uint32("ovalhub.length", "Announced length"),
    id = ProtoField.uint32("ovalhub.id", "Announced message id", base.DEC, message_names),
    data = ProtoField.bytes("ovalhub.data", "Block data"),
    flags = ProtoField.uint8("ovalhub.flags", "Flags", base.HEX),
    dlong = ProtoField.uint32("ovalhub.dlong", "dlong"),
    dlat = ProtoField.int32("ovalhub.dlat", "dlat"),
    orient = ProtoField.uint32("ovalhub.orient", "Orientation", base.HEX),
    v = ProtoField.int32("ovalhub.v", "v"),
    vlat = ProtoField.int32("ovalhub.vlat", "vlat"),
    dmg = ProtoField.uint32("ovalhub.dmg", "Damage", base.HEX),
    last = ProtoField.uint8("ovalhub.last", "Last"),
    slot = ProtoField.bytes("ovalhub.slot", "Slot"),
    slot_code = ProtoField.uint8("ovalhub.slot.code", "Slot code"),
    car = ProtoField.uint8("ovalhub.car", "Car"),
    slot_dlat = ProtoField.int16("ovalhub.slot.dlat", "Lateral (dlat / 32)"),
    slot_dlong = ProtoField.uint32("ovalhub.slot.dlong", "dlong"),
    slot_orient = ProtoField.uint16("ovalhub.slot.orient", "Orientation (top ten bits)", base.HEX),
    msg = ProtoField.bytes("ovalhub.msg", "Message payload"),
    msg_id = ProtoField.uint32("ovalhub.msg.id", "Message id", base.DEC, message_names),
    msg_name = ProtoField.string("ovalhub.msg.name", "Message"),
    msg_len = ProtoField.uint32("ovalhub.msg.len", "Message length"),
    msg_dir = ProtoField.string("ovalhub.msg.dir", "Message direction"),
    role = ProtoField.string("ovalhub.hello.role", "Role"),
    version = ProtoField.string("ovalhub.hello.version", "Version"),
    name = ProtoField.string("ovalhub.hello.name", "Name"),
    nick = ProtoField.string("ovalhub.hello.nick", "Nick"),
    track_count = ProtoField.int32("ovalhub.tracklist.count", "Track count"),
    track = ProtoField.string("ovalhub.tracklist.track", "Track"),
    track_long = ProtoField.string("ovalhub.tracklist.long", "Long name"),
    sel_index = ProtoField.uint8("ovalhub.tracksel.index", "Track index"),
    sel_track = ProtoField.string("ovalhub.tracksel.track", "Track"),
    next_car = ProtoField.uint8("ovalhub.next_car", "Next car number"),
    damage = ProtoField.uint8("ovalhub.tracksel.damage", "Damage"),
    pace = ProtoField.uint8("ovalhub.tracksel.pace", "Pace lap"),
    yellow = ProtoField.uint8("ovalhub.tracksel.yellow", "Yellow flags"),
    race_length = ProtoField.uint8("ovalhub.tracksel.length", "Race length"),
    temp = ProtoField.int32("ovalhub.weather.temp", "Temperature"),
    wfield2 = ProtoField.int32("ovalhub.weather.field2", "Field 2"),
    wfield3 = ProtoField.int32("ovalhub.weather.field3", "Field 3"),
    winddir = ProtoField.int32("ovalhub.weather.winddir", "Wind direction"),
    wind = ProtoField.int32("ovalhub.weather.wind", "Wind"),
    session = ProtoField.uint8("ovalhub.grid.session", "Session", base.DEC, session_names),
    trackver = ProtoField.uint8("ovalhub.grid.trackver", "Track version"),
    ready = ProtoField.bool("ovalhub.grid.ready", "Ready in track menu"),
    code = ProtoField.uint16("ovalhub.command.code", "Command code", base.DEC, command_meanings),
    param = ProtoField.int32("ovalhub.command.param", "Parameter"),
    meaning = ProtoField.string("ovalhub.command.meaning", "Meaning"),
    clock = ProtoField.uint32("ovalhub.clocksync.tick", "Host tick"),
    exit_to = ProtoField.uint8("ovalhub.exit.to", "Back to", base.DEC, {[0] = "track menu", [1] = "multiplayer menu"}),
}
local field_list = {}
for _, v in pairs(f) do field_list[#field_list + 1] = v end
p.fields = field_list

local ef_bad = ProtoExpert.new("ovalhub.bad_checksum", "Bad checksum", expert.group.CHECKSUM, expert.severity.ERROR)
local ef_partial = ProtoExpert.new("ovalhub.partial", "Block of a message whose first block was not seen",
                                   expert.group.SEQUENCE, expert.severity.NOTE)
p.experts = {ef_bad, ef_partial}

p.prefs.ports = Pref.range("TCP ports", "2323", "TCP ports of race hosts", 65535)
p.prefs.telnet = Pref.bool("Telnet byte layer", false, "The session uses the telnet byte layer (--telnet)")

local tcp_stream = Field.new("tcp.stream")

-- Wireshark 4.0 runs Lua 5.2: bit operations come from bit32.
local band, bxor, rshift = bit32.band, bit32.bxor, bit32.rshift

-- CRC-16/MODBUS over bytes i..j of string s.
local function crc16(s, i, j)
    local crc = 0xffff
    for k = i, j do
        crc = bxor(crc, s:byte(k))
        for _ = 1, 8 do
            if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0xa001) else crc = rshift(crc, 1) end
        end
    end
    return crc
end

local function u16(s, at) return s:byte(at) + s:byte(at + 1) * 256 end
local function u32(s, at) return u16(s, at) + u16(s, at + 2) * 65536 end
local function i32(s, at) local v = u32(s, at); if v >= 0x80000000 then v = v - 0x100000000 end; return v end

-- Per direction, first pass only.
local streams = {}
-- Per frame number: the list of packets (and messages) that frame completed.
local results = {}

local function new_direction()
    return {tstate = 0, buf = "", bad_until = 0, active = false, done_seq = -1, done_last = 0}
end

local function telnet_decode(d, raw)
    local out = {}
    for k = 1, #raw do
        local b = raw:byte(k)
        local s = d.tstate
        if s == 0 then
            if b == 255 then d.tstate = 1 else out[#out + 1] = string.char(b) end
        elseif s == 1 then
            if b == 255 then out[#out + 1] = "\255"; d.tstate = 0
            elseif b >= 251 and b <= 254 then d.tstate = 2
            elseif b == 250 then d.tstate = 3
            else d.tstate = 0 end
        elseif s == 2 then d.tstate = 0
        elseif s == 3 then if b == 255 then d.tstate = 4 end
        else d.tstate = (b == 240) and 0 or 3 end
    end
    return table.concat(out)
end

local function last_block_for(len)
    if len <= L.block_first_data_size then return 0 end
    return math.floor((len - L.block_first_data_size) / L.block_data_size) + 1
end

-- The reassembly of the sniffer's decoder: one open message per direction,
-- repeats of the message completed last recognised and ignored.
local function reassemble(d, pkt, rec)
    local block = pkt:byte(L.block_seq + 1)
    if not d.active and d.done_seq >= 0 and ((block - d.done_seq) % 256) <= d.done_last then return end
    if pkt:byte(1) == 4 then
        if d.active and block == d.first_seq then return end
        d.active = false
        local len = math.min(u32(pkt, L.block_length + 1), limits.announced_length)
        local last = last_block_for(len)
        if last > 255 then return end
        d.active, d.first_seq, d.len, d.id, d.last, d.parts, d.count = true, block, len, u32(pkt, L.block_id + 1), last, {}, 0
    end
    if not d.active then rec.partial = true; return end
    local j = (block - d.first_seq) % 256
    if j > d.last or d.parts[j] then return end
    d.parts[j] = (j == 0) and pkt:sub(L.block_first_data + 1, L.block_first_data + L.block_first_data_size)
                          or pkt:sub(L.block_data + 1, L.block_data + L.block_data_size)
    d.count = d.count + 1
    if d.count <= d.last then return end
    local pieces = {}
    for k = 0, d.last do pieces[#pieces + 1] = d.parts[k] end
    local payload = table.concat(pieces)
    if #payload < d.len then payload = payload .. string.rep("\0", d.len - #payload) end
    rec.message = {id = d.id, payload = payload:sub(1, d.len)}
    d.active, d.done_seq, d.done_last = false, d.first_seq, d.last
end

-- The frame scanner: sync search, type, fixed length, checksum.
local function scan(d, recs)
    local buf, i, n = d.buf, 1, #d.buf
    local keep_from = nil
    while true do
        local s = buf:find("\16\16", i, true)
        if not s then
            keep_from = (n >= 1 and buf:byte(n) == 16) and n or n + 1
            break
        end
        local k = s + 2
        while k <= n and buf:byte(k) == 16 do k = k + 1 end
        if k > n then keep_from = s; break end
        local len = packet_lengths[buf:byte(k)]
        if not len then
            i = s + 1
        elseif k + len - 1 > n then
            keep_from = s
            break
        else
            local pkt = buf:sub(k, k + len - 1)
            local good = crc16(pkt, 1, len - 2) == u16(pkt, len - 1)
            if good then
                local rec = {pkt = pkt, good = true}
                recs[#recs + 1] = rec
                if pkt:byte(1) == 4 or pkt:byte(1) == 5 then reassemble(d, pkt, rec) end
                i = k + len
            else
                -- Scanning goes on one byte after the sync, as in the game, so
                -- a frame that starts inside the damaged one is still found;
                -- the damaged frame is reported once.
                if k > d.bad_until then recs[#recs + 1] = {pkt = pkt, good = false} end
                d.bad_until = math.max(d.bad_until, k + len - 1)
                i = s + 1
            end
        end
    end
    local dropped = keep_from - 1
    d.buf = buf:sub(keep_from)
    d.bad_until = d.bad_until - dropped
    if #d.buf > limits.scanner_backlog then d.buf = ""; d.bad_until = 0 end
end

-- Text of the field of `size` bytes at offset `at` (from 0), up to its first NUL.
local function text_field(s, at, size)
    local t = s:sub(at + 1, at + size)
    local z = t:find("\0", 1, true)
    if z then t = t:sub(1, z - 1) end
    return t
end

local function add_message(tree, msg, dir_text)
    local name = message_names[msg.id] or "?"
    local st = tree:add(p, string.format("Message %s (%d), %d bytes", name, msg.id, #msg.payload))
    local mt = nil
    if #msg.payload > 0 then
        local ba = ByteArray.new()
        ba:set_size(#msg.payload)
        for k = 1, #msg.payload do ba:set_index(k - 1, msg.payload:byte(k)) end
        mt = ba:tvb(string.format("Message %s", name))
        st:add(f.msg, mt())
    end
    st:add(f.msg_dir, dir_text):set_generated()
    st:add(f.msg_id, msg.id):set_generated()
    st:add(f.msg_name, name):set_generated()
    st:add(f.msg_len, #msg.payload):set_generated()
    local s, n = msg.payload, #msg.payload
    local info = name
    if msg.id == 1001 and n >= L.hello_length then
        local role = text_field(s, L.hello_role, L.hello_role_size)
        local driver = text_field(s, L.hello_name, L.hello_name_size)
        st:add(f.role, mt(L.hello_role, L.hello_role_size), role)
        st:add(f.version, mt(L.hello_version, L.hello_version_size),
               text_field(s, L.hello_version, L.hello_version_size))
        st:add(f.car, mt(L.hello_car, 1))
        st:add(f.name, mt(L.hello_name, L.hello_name_size), driver)
        st:add(f.nick, mt(L.hello_nick, L.hello_nick_size), text_field(s, L.hello_nick, L.hello_nick_size))
        info = string.format("%s %s '%s'", name, role, driver)
    elseif msg.id == 1002 and n >= L.tracklist_count + 4 then
        local count = i32(s, L.tracklist_count + 1)
        st:add_le(f.track_count, mt(L.tracklist_count, 4))
        local at, listed = L.tracklist_names + 1, 0
        while listed < math.min(count, 255) and at <= n do
            local z = s:find("\0", at, true) or (n + 1)
            local short = s:sub(at, z - 1)
            local z2 = s:find("\0", z + 1, true) or (n + 1)
            local tt = st:add(f.track, mt(at - 1, z - at), short)
            if z + 1 <= n then tt:add(f.track_long, mt(z, math.max(z2 - z - 1, 0)), s:sub(z + 1, z2 - 1)) end
            at = z2 + 1
            listed = listed + 1
        end
        info = string.format("%s %d tracks", name, count)
    elseif msg.id == 1003 and n >= L.tracksel_length then
        local track = text_field(s, L.tracksel_name, L.tracksel_name_size)
        st:add(f.sel_index, mt(L.tracksel_index, 1))
        st:add(f.next_car, mt(L.tracksel_next_car, 1))
        st:add(f.damage, mt(L.tracksel_damage, 1))
        st:add(f.pace, mt(L.tracksel_pace, 1))
        st:add(f.yellow, mt(L.tracksel_yellow, 1))
        st:add(f.sel_track, mt(L.tracksel_name, L.tracksel_name_size), track)
        st:add(f.race_length, mt(L.tracksel_race_length, 1))
        info = string.format("%s %d %s", name, s:byte(L.tracksel_index + 1), track)
    elseif msg.id == 1004 and n >= L.weather_fields_end then
        st:add_le(f.temp, mt(L.weather_temp, 4))
        st:add_le(f.wfield2, mt(L.weather_field2, 4))
        st:add_le(f.wfield3, mt(L.weather_field3, 4))
        st:add_le(f.winddir, mt(L.weather_winddir, 4))
        st:add_le(f.wind, mt(L.weather_wind, 4))
    elseif msg.id == 1008 then
        if n <= L.grid_ready_max_length then
            st:add(f.ready, true):set_generated()
            info = name .. " ready"
        elseif n >= L.grid_length then
            st:add(f.session, mt(L.grid_session, 1))
            st:add(f.trackver, mt(L.grid_trackver, 1))
            local cars = {}
            for at = L.grid_cars, L.grid_cars + L.grid_car_slots - 1 do
                if s:byte(at + 1) == 0 then break end
                st:add(f.car, mt(at, 1))
                cars[#cars + 1] = tostring(s:byte(at + 1))
            end
            st:add(f.next_car, mt(L.grid_next_car, 1))
            info = string.format("%s session %d grid %s", name, s:byte(L.grid_session + 1), table.concat(cars, " "))
        end
    elseif msg.id == 1009 and n >= L.command_length then
        local code, param = u16(s, L.command_code + 1), i32(s, L.command_param + 1)
        st:add_le(f.code, mt(L.command_code, 2))
        st:add_le(f.param, mt(L.command_param, 4))
        local meaning = command_meanings[code] or "unknown"
        if code == 34 then meaning = (param ~= 0) and "pit stop starts" or "pit stop ends" end
        st:add(f.meaning, meaning):set_generated()
        info = string.format("%s %d (%s) %d", name, code, meaning, param)
    elseif msg.id == 1013 and n >= 4 then
        st:add_le(f.clock, mt(0, 4))
    elseif msg.id == 1022 and n >= 1 then
        st:add(f.exit_to, mt(0, 1))
    end
    return info
end

local function add_packet(tree, rec, dir_text, pinfo)
    local pkt = rec.pkt
    local ba = ByteArray.new()
    ba:set_size(#pkt)
    for k = 1, #pkt do ba:set_index(k - 1, pkt:byte(k)) end
    local t = ba:tvb("Link packet")
    local ty = pkt:byte(1)
    local name = packet_names[ty]
    local pt = tree:add(p, t(), string.format("%s %s", dir_text, name))
    pt:add(f.direction, dir_text):set_generated()
    pt:add(f.type, t(0, 1))
    pt:add(f.tick, t(L.tick, 1))
    local len = #pkt
    local ck = pt:add_le(f.checksum, t(len - 2, 2))
    pt:add(f.checksum_good, rec.good):set_generated()
    if not rec.good then
        ck:add_proto_expert_info(ef_bad, string.format("Bad checksum (computed 0x%04x)", crc16(pkt, 1, len - 2)))
        return name .. " [bad checksum]"
    end
    local info = name
    if ty == 1 then
        pt:add(f.lat, t(L.lat, 1))
        pt:add(f.host, t(L.null_host, 1))
    elseif ty == 2 then
        pt:add(f.lat, t(L.lat, 1))
        for k = 0, L.masterpos_slot_count - 1 do
            local at = L.masterpos_first_slot + L.masterpos_slot_size * k
            local st = pt:add(f.slot, t(at, L.masterpos_slot_size))
            -- The code byte is also the top byte of a car entry's word.
            local top = pkt:byte(at + L.record_code + 1)
            local code = top % 64
            st:add(f.slot_code, t(at + L.record_code, 1), code)
            if code < slot_codes.first_record then
                local w = at + L.slot_word
                st:add(f.car, t(at + L.record_code, 1), code)
                st:add_le(f.slot_dlat, t(at + L.slot_lateral, 2))
                st:add(f.slot_dlong, t(w, 3), (pkt:byte(w + 1) + pkt:byte(w + 2) * 256 + pkt:byte(w + 3) * 65536) * 32)
                st:add(f.slot_orient, t(at + L.slot_orient, 1),
                       math.floor(top / 64) * 256 + pkt:byte(at + L.slot_orient + 1))
                st:append_text(string.format(" car %d", code))
            elseif code == slot_codes.timing_record then
                st:add(f.car, t(at + L.record_car, 1), pkt:byte(at + L.record_car + 1) % 64)
                st:append_text(" timing record")
            elseif code == slot_codes.damage_record then
                st:add(f.car, t(at + L.record_car, 1))
                st:append_text(" damage record")
            else
                st:append_text(code == slot_codes.empty and " empty" or " record")
            end
        end
    elseif ty == 3 then
        pt:add(f.lat, t(L.lat, 1))
        pt:add(f.flags, t(L.slavepos_flags, 1))
        pt:add_le(f.dlong, t(L.slavepos_dlong, 4))
        pt:add_le(f.dlat, t(L.slavepos_dlat, 4))
        pt:add_le(f.orient, t(L.slavepos_orient, 4))
        pt:add_le(f.v, t(L.slavepos_v, 4))
        pt:add_le(f.vlat, t(L.slavepos_vlat, 4))
        pt:add_le(f.dmg, t(L.slavepos_dmg, 4))
        pt:add(f.last, t(L.slavepos_last, 1))
    elseif ty == 4 or ty == 5 then
        pt:add(f.block, t(L.block_seq, 1))
        if ty == 4 then
            pt:add_le(f.length, t(L.block_length, 4))
            pt:add_le(f.id, t(L.block_id, 4))
            pt:add(f.data, t(L.block_first_data, L.block_first_data_size))
        else
            pt:add(f.data, t(L.block_data, L.block_data_size))
        end
        if rec.partial then pt:add_proto_expert_info(ef_partial) end
        info = string.format("%s %d", name, pkt:byte(L.block_seq + 1))
    elseif ty == 6 then
        pt:add(f.block, t(L.ack_seq, 1))
        pt:add(f.window, t(L.ack_window, 1))
        info = string.format("ACK %d", pkt:byte(L.ack_seq + 1))
    end
    if rec.message then info = info .. ", " .. add_message(pt, rec.message, dir_text) end
    return info
end

-- Ports preference "2323,2400-2410".
local function port_listed(port)
    for part in tostring(p.prefs.ports):gmatch("[^,%s]+") do
        local a, b = part:match("^(%d+)-(%d+)$")
        if a then
            if port >= tonumber(a) and port <= tonumber(b) then return true end
        elseif tonumber(part) == port then
            return true
        end
    end
    return false
end

function p.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    if len == 0 then return 0 end
    -- The side on a host port is the host; otherwise the lower port (callers
    -- come from ephemeral ports).
    local from_host
    if port_listed(pinfo.src_port) then from_host = true
    elseif port_listed(pinfo.dst_port) then from_host = false
    else from_host = pinfo.src_port < pinfo.dst_port end
    local dir_text = from_host and "H->C" or "C->H"

    local recs = results[pinfo.number]
    if not pinfo.visited and recs == nil then
        local st = tcp_stream()
        local key = string.format("%s:%s:%s", st and tostring(st.value) or "?", tostring(pinfo.src), pinfo.src_port)
        local d = streams[key]
        if not d then d = new_direction(); streams[key] = d end
        local raw = tvb:raw()
        local decoded = p.prefs.telnet and telnet_decode(d, raw) or raw
        d.buf = d.buf .. decoded
        recs = {}
        scan(d, recs)
        results[pinfo.number] = recs
    end
    recs = recs or {}

    pinfo.cols.protocol = "OVALHUB"
    local top = tree:add(p, tvb(), string.format("Oval race game link, %s, %d packets", dir_text, #recs))
    local infos = {}
    for _, rec in ipairs(recs) do infos[#infos + 1] = add_packet(top, rec, dir_text, pinfo) end
    if #infos > 0 then
        pinfo.cols.info = dir_text .. " " .. table.concat(infos, "; ")
    else
        pinfo.cols.info = dir_text .. " [part of a packet]"
    end
    return len
end

function p.init()
    streams = {}
    results = {}
end

-- A stream is the game's when a segment holds a sync followed by a packet type.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < 3 then return false end
    local raw = tvb:raw(0, math.min(tvb:len(), 256))
    local s = raw:find("\16\16[\1-\6]")
    if not s then return false end
    pinfo.conversation = p
    p.dissector(tvb, pinfo, tree)
    return true
end
p:register_heuristic("tcp", heuristic)

local registered = nil
local function register_ports()
    local t = DissectorTable.get("tcp.port")
    if registered and registered ~= "" then t:remove(registered, p) end
    registered = tostring(p.prefs.ports)
    if registered ~= "" then t:add(registered, p) end
end
function p.prefs_changed() register_ports() end
register_ports()
