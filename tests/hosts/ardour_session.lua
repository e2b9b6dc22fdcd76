-- Drives Ardour's headless Lua session tool for the plug-in's end-to-end test.
--
--   create <dir> <name> <VST3|LV2> <plug-in name or URI> <take samples> [<control>=<value> ...]
--     Creates a session with one stereo track holding the plug-in, sets the named controls,
--     records a take of at least <take samples> from the dummy backend so that the session has a
--     region and a range, saves and closes. Prints "TAKE <path>" for each of the take's files
--     and "LATENCY <samples>" for the track.
--   read <dir> <name> <control> ...
--     Opens the saved session and prints "LATENCY <samples>" for the track and
--     "CONTROL <control>=<value>" for each named control.
--   sidechains <dir> <name> <VST3|LV2> <plug-in name or URI>
--     Creates a session with the stereo track holding the plug-in and prints, for each audio input
--     of the plug-in as Ardour describes it, "INPUT <main|sidechain> <name>". Then adds a sidechain
--     to the insert as Ardour's mixer does, prints "SIDECHAIN PORTS <n>" for the sidechain input
--     Ardour made, connects a second track's outputs to its first ports and prints
--     "SIDECHAIN FED <n>" for how many of them that track now feeds. Nothing is saved.
--   action <dir> <name> <action script> <VST3|LV2> <take samples>
--     Creates a recorded session with overheads, close microphones and an unrelated track, runs
--     the editor action script on it and prints what the action offered and built: "PLUGIN",
--     "PRESET", "FEEDS <track> <sidechain port>" for each sidechain port a track's send feeds,
--     "PROCESSORS <track>: <names in order>"; prints "TAKE <path>" for each take file, track by
--     track; saves and closes.
--
-- A control is named as Ardour names it: the parameter name for a VST3, "property-<URI>" for an
-- LV2 parameter. Values are Ardour's: normalised for a VST3, in the parameter's units for an LV2.
-- Any failure raises an error, which makes the tool exit non-zero.

local pollMicroseconds = 10000
local maxPolls = 3000 -- a 30 s bound on each wait for the transport

local function waitUntil (condition, what)
	for _ = 1, maxPolls do
		if condition () then return end
		ARDOUR.LuaAPI.usleep (pollMicroseconds)
	end
	error ("timed out waiting for " .. what)
end

local function pluginControls (route)
	local proc = route:nth_plugin (0)
	assert (not proc:isnil (), "the track holds no plug-in")
	local automatable = proc:to_automatable ()
	local controls = {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		controls[control:name ()] = control
	end
	return controls
end

local function control (controls, name)
	return assert (controls[name], "the plug-in has no control named " .. name)
end

local function items (list)
	local all = {}
	for item in list:iter () do all[#all + 1] = item end
	return all
end

local function onlyItem (list, what)
	local all = items (list)
	assert (#all == 1, "expected exactly one " .. what .. ", found " .. #all)
	return all[1]
end

-- Records a take of at least <take samples> on the tracks and prints "TAKE <path>" for each of the
-- take's files, track by track, channel by channel.
local function recordTake (tracks, takeSamples)
	for _, track in ipairs (tracks) do
		track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	waitUntil (function () return Session:transport_sample () >= takeSamples end, "the take")
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	-- The take becomes a region once the transport has stopped and the capture is written.
	for _, track in ipairs (tracks) do
		waitUntil (function ()
			return not Session:transport_rolling () and #items (track:playlist ():region_list ()) > 0
		end, "the recorded region")
		local region = onlyItem (track:playlist ():region_list (), "recorded region"):to_audioregion ()
		for c = 0, region:n_channels () - 1 do
			print ("TAKE " .. region:source (c):to_filesource ():path ())
		end
	end
end

local function saveAndClose ()
	assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
	close_session ()
end

-- A new session with one stereo track, "Overheads", holding the plug-in.
local function sessionWithPlugin (dir, name, pluginType, pluginName)
	assert (create_session (dir, name, 48000), "could not create the session")
	local track = Session:new_audio_track (2, 2, nil, 1, "Overheads",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()

	local proc = ARDOUR.LuaAPI.new_plugin (Session, pluginName, ARDOUR.PluginType[pluginType], "")
	assert (not proc:isnil (), "Ardour could not load the plug-in " .. pluginName)
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "could not insert the plug-in")
	return track
end

local function create (dir, name, pluginType, pluginName, takeSamples, settings)
	local track = sessionWithPlugin (dir, name, pluginType, pluginName)

	local controls = pluginControls (track)
	for _, setting in ipairs (settings) do
		local key, value = setting:match ("^(.*)=([^=]*)$")
		control (controls, key):set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	end

	recordTake ({ track }, takeSamples)
	print ("LATENCY " .. track:signal_latency ())
	saveAndClose ()
end

local function read (dir, name, keys)
	assert (load_session (dir, name), "could not open the session")
	local track = onlyItem (Session:get_tracks (), "track")
	print ("LATENCY " .. track:signal_latency ())
	local controls = pluginControls (track)
	for _, key in ipairs (keys) do
		print ("CONTROL " .. key .. "=" .. string.format ("%.9g", control (controls, key):get_value ()))
	end
	close_session ()
end

local function sidechains (dir, name, pluginType, pluginName)
	local track = sessionWithPlugin (dir, name, pluginType, pluginName)
	local insert = track:nth_plugin (0):to_insert ()
	local plugin = insert:plugin (0)
	local audio = ARDOUR.DataType ("audio")
	for i = 0, plugin:get_info ().n_inputs:n_audio () - 1 do
		local port = plugin:describe_io_port (audio, true, i)
		print ("INPUT " .. (port.is_sidechain and "sidechain" or "main") .. " " .. port.name)
	end

	-- Ardour sizes the sidechain input from the inputs the plug-in marks as sidechains.
	assert (track:add_sidechain (track:nth_plugin (0)), "could not add a sidechain to the insert")
	local sidechain = insert:sidechain_input ()
	assert (not sidechain:isnil (), "the insert has no sidechain input")
	print ("SIDECHAIN PORTS " .. sidechain:n_ports ():n_audio ())

	local kick = Session:new_audio_track (1, 2, nil, 1, "Kick",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local fed = 0
	for c = 0, math.min (kick:output ():n_ports ():n_audio (), sidechain:n_ports ():n_audio ()) - 1 do
		local source = kick:output ():audio (c):name ()
		sidechain:connect (sidechain:audio (c), source, nil)
		if sidechain:audio (c):connected_to (source) then fed = fed + 1 end
	end
	print ("SIDECHAIN FED " .. fed)
	close_session ()
end

-- Runs an editor action script as Ardour does, the editor's part played here: the named track is
-- the selection, and the dialog answers with the defaults the action offers (printed as
-- "OFFERED <key>=<value>"), the plug-in format given. A message the action shows is an error.
local function runAction (scriptPath, selectedName, format)
	local selection = ARDOUR.RouteListPtr ()
	selection:push_back (Session:route_by_name (selectedName))
	Editor = { get_selection = function () return { tracks = { routelist = function () return selection end } } end }
	LuaDialog = {
		Dialog = function (_, options)
			return { run = function ()
				local answers = {}
				for _, option in ipairs (options) do
					if option.key then
						answers[option.key] = option.default
						print ("OFFERED " .. option.key .. "=" .. tostring (option.default))
					end
				end
				answers.format = format
				return answers
			end }
		end,
		Message = function (_, text) return { run = function () error ("the action says: " .. text) end } end,
		MessageType = { Error = 0 },
		ButtonType = { Close = 0 },
	}
	ardour = function () end
	assert (loadfile (scriptPath)) ()
	-- Ardour keeps the action as bytecode, without the file's other globals or upvalues.
	assert (load (string.dump (factory ()))) ()
end

-- A session as an engineer has it after recording a drum kit: the overheads, three close
-- microphones named as engineers name them and an unrelated track, all with a take. Then the action
-- runs with the overheads selected, and every other fader is closed so that only the overheads
-- reach the mix (the sends sit before the faders).
local function action (dir, name, scriptPath, pluginType, takeSamples)
	assert (create_session (dir, name, 48000), "could not create the session")
	local names = { "Overheads", "Kick In", "Snare Top", "Toms", "Bass DI" }
	local tracks = {}
	for i, trackName in ipairs (names) do
		tracks[i] = Session:new_audio_track (i == 1 and 2 or 1, 2, nil, 1, trackName,
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	end
	recordTake (tracks, takeSamples)
	for _, track in ipairs (tracks) do
		track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	end

	runAction (scriptPath, "Overheads", pluginType)

	local insert = tracks[1]:nth_plugin (0):to_insert ()
	print ("PLUGIN " .. insert:plugin (0):name ())
	print ("PRESET " .. insert:plugin (0):last_preset ().label)
	local sidechain = insert:sidechain_input ()
	for i, track in ipairs (tracks) do
		local order = {}
		for p = 0, 100 do
			local proc = track:nth_processor (p)
			if proc:isnil () then break end
			order[#order + 1] = proc:display_name ()
			local send = proc:to_send ()
			if not send:isnil () then
				for port = 0, sidechain:n_ports ():n_audio () - 1 do
					for c = 0, send:output ():n_ports ():n_audio () - 1 do
						if sidechain:audio (port):connected_to (send:output ():audio (c):name ()) then
							print ("FEEDS " .. names[i] .. " " .. port)
						end
					end
				end
			end
		end
		print ("PROCESSORS " .. names[i] .. ": " .. table.concat (order, ", "))
		if i > 1 then track:gain_control ():set_value (0, PBD.GroupControlDisposition.NoGroup) end
	end
	saveAndClose ()
end

local command = arg[1]
if command == "create" then
	local settings = {}
	for i = 7, #arg do settings[#settings + 1] = arg[i] end
	create (arg[2], arg[3], arg[4], arg[5], tonumber (arg[6]), settings)
elseif command == "read" then
	local keys = {}
	for i = 4, #arg do keys[#keys + 1] = arg[i] end
	read (arg[2], arg[3], keys)
elseif command == "sidechains" then
	sidechains (arg[2], arg[3], arg[4], arg[5])
elseif command == "action" then
	action (arg[2], arg[3], arg[4], arg[5], tonumber (arg[6]))
else
	error ("unknown command " .. tostring (command))
end
