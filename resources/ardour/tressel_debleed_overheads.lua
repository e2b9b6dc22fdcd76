ardour {
	["type"]    = "EditorAction",
	name        = "Tressel: de-bleed overheads",
	license     = "GPL-3.0-or-later",
	author      = "Quillfen",
	description = [[Adds Tressel to the selected overhead track and feeds its Kick, Snare and Toms sidechain inputs from the close-microphone tracks you pick, each through a pre-fader send. Several tom tracks share the Toms input.]]
}

-- Ardour keeps the action as the function that factory returns, without the rest of this file:
-- everything the action uses is defined inside it.
function factory () return function ()
	local title = "Tressel: de-bleed overheads"
	local none = "(none)"
	local lv2Uri = "https://quillfen.invalid/plugins/tressel"

	-- The close microphones the dialog asks for, each with the sidechain bus it feeds (0 Kick,
	-- 1 Snare, 2 Toms) and the words that pick a track for it by its name.
	local picks = {
		{ key = "kick",   title = "Kick",            bus = 0, words = { "kick", "bd" } },
		{ key = "kick2",  title = "Kick (2nd mic)",  bus = 0, words = {} },
		{ key = "snare",  title = "Snare",           bus = 1, words = { "snare", "sn" } },
		{ key = "snare2", title = "Snare (bottom)",  bus = 1, words = {} },
		{ key = "tom1",   title = "Tom 1",           bus = 2, words = { "tom" } },
		{ key = "tom2",   title = "Tom 2",           bus = 2, words = { "tom" } },
		{ key = "tom3",   title = "Tom 3",           bus = 2, words = { "tom" } },
		{ key = "tom4",   title = "Tom 4",           bus = 2, words = { "tom" } },
	}

	local function complain (text)
		LuaDialog.Message (title, text, LuaDialog.MessageType.Error, LuaDialog.ButtonType.Close):run ()
	end

	-- The one selected track holds the overheads.
	local selected = {}
	for route in Editor:get_selection ().tracks:routelist ():iter () do
		if not route:to_track ():isnil () then selected[#selected + 1] = route end
	end
	if #selected ~= 1 then
		complain ("Select the one overhead track first (" .. #selected .. " tracks are selected).")
		return
	end
	local overheads = selected[1]

	-- Every other audio track may be a close microphone; a track is offered by default where its
	-- name names the drum (the first unused one, in the session's order).
	local trackNames = { [none] = none }
	local candidates = {}
	for route in Session:get_tracks ():iter () do
		if route:name () ~= overheads:name () and not route:to_track ():to_audio_track ():isnil () then
			trackNames[route:name ()] = route:name ()
			candidates[#candidates + 1] = route:name ()
		end
	end
	local taken = {}
	local function guess (words)
		for _, name in ipairs (candidates) do
			local lower = string.lower (name)
			for _, word in ipairs (words) do
				if not taken[name] and string.find (lower, word, 1, true) then
					taken[name] = true
					return name
				end
			end
		end
		return none
	end

	local options = {
		{ type = "heading", title = "Close microphones for " .. overheads:name () },
	}
	for _, pick in ipairs (picks) do
		options[#options + 1] = { type = "dropdown", key = pick.key, title = pick.title, values = trackNames, default = guess (pick.words) }
	end
	options[#options + 1] = { type = "dropdown", key = "format", title = "Plug-in format",
		values = { ["VST3"] = "VST3", ["LV2"] = "LV2" }, default = "VST3" }

	local answers = LuaDialog.Dialog (title, options):run ()
	if not answers then return end

	local sources = {}
	for _, pick in ipairs (picks) do
		local name = answers[pick.key]
		if name and name ~= none then
			sources[#sources + 1] = { route = Session:route_by_name (name), bus = pick.bus }
		end
	end
	if #sources == 0 then
		complain ("Pick at least one close-microphone track.")
		return
	end

	local id = answers["format"] == "LV2" and lv2Uri or "Tressel"
	local proc = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType[answers["format"]], "")
	if proc:isnil () then
		complain ("Ardour cannot find Tressel's " .. answers["format"] .. ". Install it (bash scripts/install) and scan for new plug-ins in Ardour's Plugin Manager.")
		return
	end
	if overheads:add_processor_by_index (proc, 0, nil, true) ~= 0 then
		complain ("Ardour could not add Tressel to " .. overheads:name () .. ".")
		return
	end

	-- Ardour 7 hands a plug-in its sidechain inputs one plug-in latency after its main input, too
	-- late for the reference engine alone; with the blind engine after it the preset still takes
	-- the most bleed there, and the most where the sidechains arrive in time.
	local insert = proc:to_insert ()
	local plugin = insert:plugin (0)
	local preset = plugin:preset_by_label ("De-bleed + Polish (Both)")
	if preset then plugin:load_preset (preset) end

	-- The insert's sidechain input has two ports per bus: Kick L/R, Snare L/R, Toms L/R.
	if not overheads:add_sidechain (proc) then
		complain ("Ardour could not add a sidechain input to Tressel.")
		return
	end
	local sidechain = insert:sidechain_input ()

	-- Each close microphone feeds its bus through a send placed before its track's fader.
	for _, source in ipairs (sources) do
		local send = ARDOUR.LuaAPI.new_send (Session, source.route, source.route:amp ())
		if send:isnil () then
			complain ("Ardour could not add a send to " .. source.route:name () .. ".")
			return
		end
		local out = send:to_send ():output ()
		local outputs = out:n_ports ():n_audio ()
		for side = 0, 1 do
			local port = out:audio (math.min (side, outputs - 1)):name ()
			sidechain:connect (sidechain:audio (2 * source.bus + side), port, nil)
		end
	end
end end
