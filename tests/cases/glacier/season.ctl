# The first year of glacier.ctl without the snow drift, up to the day before its yearly
# step; its whole basin's water balance closes.
# Glacier method 11 beside snow method 10 (degree days, snow drift), the soil model with its runoff, daily steps.
$set $grids = input/
$set $stations = input/
[output_interval]
720 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 0
WriteDoubleGrids = 1
DefaultOutputDirectory = out_season/

[output_list]
0

[coordinates]
46.5 latitude (degrees north)
8.0 longitude (degrees east)
15 reference meridian (degrees east)
0 time shift (h)

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[model_time]
24 start hour
1 start day
10 start month
2000 start year
24 end hour
29 end day
9 end month
2001 end year

[zone_grid]
$grids//subbasins.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
7
none.asc deposition_index readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0
$grids//subbasins.asc zonegrid_soilmodel fillcode = 0 writecode = 0
input/glacier_shares.asc GlacierizedCells fillcode = 0 outname = glacier_shares.grd writecode = 3
input/glacier_codes.asc GlacierCodes fillcode = 0 outname = glacier_codes.grd writecode = 3
none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0
none.asc albedo readcode = 0 defaultValue = 0.2 fillcode = 0 writecode = 0
none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0

[landuse_table]
1
1 alpine_meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 150 270 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 100 70 70 100;
  rs_interception = 20 20 20 20; rs_evaporation = 250 250 250 250; LAI = 0.5 2 2 0.5;
  Z0 = 0.01 0.02 0.02 0.01; VCF = 0.5 0.8 0.8 0.5; RootDepth = 0.2 0.3 0.3 0.2; AltDep = 0 0 0 0; }

[soil_table]
1
1 loam { method = MultipleHorizons; layers = 6; thickness = 0.25; ksat = 2.89e-6;
  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; k_recession = 0.2; }

[irrigation]
0 irrigation switch
1440 time step (min)

[region_transition_distance]
0 transition distance between regions (m)

[radiation_correction]
0 control flag
1440 time step (min)

[evapotranspiration]
1 control flag
1440 time step (min)
2 method: HAMON
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk: coast factor of WENDLING (not used by HAMON)
etp.asc
0 write code
etp.stat 0
etr.asc
10 write code: sum over the run
etr.stat 2001 daily subbasin means
evap.asc
0
evap.stat 0
evar.asc
0
evar.stat 0
evas.asc
0
evas.stat 0
eip.asc
0
eip.stat 0
rgex.stat 0
0.25 0.5 0.25 0.0 radiation ratio from sunshine (not used by HAMON)
0.072 -0.808 1.749 -0.239 sunshine from radiation ratio (not used by HAMON)
0.75 0.05 clear-sky transmissivity a b (not used by HAMON)
1000 elevation scale of the temperature amplitude (m; not used by HAMON)
6 6 7 8 9 10 10 10 9 8 7 6 temperature amplitude (K; not used by HAMON)
0.6 0.1 day fraction and annual variability of the amplitude (not used by HAMON)
cloudiness.stat 0

[snow_model]
1 control flag
1440 time step (min)
10 method: degree days with snow drifted by the deposition index
1.0 transzone (K)
1.0 T0R (deg C)
0.0 T0 (deg C)
0.1 CWH
0.5 CRFR
4.0 C0 (mm/(deg C day))
2.0 C1
0.5 C2
0.01 z0
1.0 RMFMIN
2.5 RMFMAX
0.5 ALBsnow_min
0.9 ALBsnow_max
rain.grd
0
rain.stat 0
snowfall.grd
0
snowfall.stat 0
snow_days.grd
3 write code: end of the run
snow_days.stat 0
snow_age.grd
3 write code: end of the run
snow_age.stat 0
albedo.stat 0
snow_outflow.grd
0
snow_outflow.stat 2001 daily subbasin means
melt_only.grd
0
melt_only.stat 0
snow_solid.grd
3 write code: end of the run
snow_liquid.grd
3 write code: end of the run
snow_storage.stat 2001 daily subbasin means
snow_total.grd
3 write code: end of the run
0 read storage grids: 1 from InitialStateDirectory
snowtemp.grd (the lines of methods 5 to 14; method 10 uses none of them)
0
snowtemp.stat 0
surftemp.grd
0
surftemp.stat 0
input_mass.grd
0
input_mass.stat 0
mobile_mass.grd
0
mobile_mass.stat 0
deposition.grd
0
deposition.stat 0
55 maxDepositionSlope
1 maxDepositionFactor
30 minSlideSlope
0.01 slideMassFrac
1 LWINcorr
1 LWOUTcorr
1.0 EnBalScaling

[ice_firn]
11 glacier method: degree days, dynamic glaciers
7.0 DDFice (mm/(deg C day))
5.0 DDFfirn
4.0 DDFsnow
2.4 MF (not used by method 11)
0.0002 Aice_min (not used by method 11)
0.0006 Aice_max
0.0001 Asnow_min
0.0003 Asnow_max
2 kice_els (days)
8 kfirn_els (days)
4 ksnow_els (days)
1.5 initial Qice_els (mm per day)
0.8 initial Qfirn_els
0.4 initial Qsnow_els
firn_melt.grd
10 write code: sum over the run
firnmelt.stat 2001 daily subbasin means of the melt from firn areas
ice_melt.grd
10 write code: sum over the run
icemelt.stat 2001 daily subbasin means of the melt from ice areas
qglac.stat 2001 daily glacier runoff per subbasin
snowonice.stat 2001 daily subbasin means of the snow melt on ice
0 read grid parameter for the glaciers: 1 from InitialStateDirectory
3 2800 50 firn_levels firn_base (m) deltafirnper100m (mm per layer and 100 m)
30 9 GMBEvalDay GMBEvalMonth: the end of the hydrological year
28.5 1.36 3 0 VAscaling VAexponent numElevBands extraWeightFactorBand0
firn.stk
3 write code: end of the run
firn.stat 2001 daily subbasin means of the water equivalent in firn
mass_balance.grd
3 write code: end of the run
old_mass_balance.grd
3 write code: end of the run
mb1.stat 2001 daily glacier mass balance per subbasin
mb2.stat 2001 daily glacier mass balance over the glacier
1.0 global debris scaling factor
snow_no_glacier.stat 0
glacier_solid.grd
3 write code: end of the run
glacier_liquid.grd
3 write code: end of the run
glacier_total.grd
3 write code: end of the run
glacier_snow_melt.grd
0
glacier_surftemp.grd
0
glacier_snowtemp.grd
0
glacier_evaporation.grd
0
150 0.25 maxSnowPackToCreateGlacier (mm) relSizeNewGlacier

[variable_grids]
0

[precipitation_correction]
0 do_it: 0 leaves precipitation uncorrected
0.5 threshold temperature (degC)
1.0 rain factor constant
0.0 rain factor per m/s of wind speed
1.0 snow factor constant
0.0 snow factor per m/s of wind speed

[RegionalSuperposition]
0
1440

[unsatzon_model]
1 control flag
1440 time step (min)
2 method: fixed step
0 surface water interaction
0 ponding
0 drainage
0 clay layer
1e-8 k_sat of the clay layer (m/s; not used without the clay layer)
2 ini_gw_level: a cold start places the water table in the middle of the profile
qdrain.stat 0
gwstand.stat 0
gwn.stat 0
sb1.stat 0
sb2.stat 0
root.stat 0
infex.stat 0
pond.stat 0
qd.stat 0
qi.stat 0
qb.stat 0
qg.stat 2001 daily subbasin means
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 0
sb05.asc
0 write code
sb1.asc
0 write code
wurz.asc
0 write code
theta.stk
3 write code: at the end of the run, for a warm start
hh.stk
3 write code: at the end of the run, for a warm start
hgeo.stk
3 write code: at the end of the run, for a warm start
qunten.stk
0 write code
gwstand.asc
3 write code: at the end of the run, for a warm start
gwtheta.asc
3 write code: at the end of the run, for a warm start
gwn.asc
0 write code
gwlevel.asc
3 write code: at the end of the run, for a warm start
qdrain.asc
0 write code
satt.asc
0 write code
infex.asc
0 write code
qd.asc
0 write code
qi.asc
0 write code
deltagw.asc
3 write code: at the end of the run, for a warm start
gwin.asc
0 write code
gwex.asc
0 write code
pond.asc
0 write code
uprise.asc
0 write code
percol.asc
0 write code
macro.asc
0 write code
irrig.asc
0 write code
0 0 control cell (row, column): none
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 2 subbasin codes
12 12 kelsqd (h)
96 96 kelsqi (h)
2 2 drainage density
0.5 0.5 kelsqlat (m)
10 10 QB-Red.Faktor
0.2 0.2 SnowRunoff_fraction
0 read control: 0 cold start, 1 warm from the state of InitialStateDirectory
state.txt

[routing_model]
0 control flag
1440 time step (min)

[substance_transport]
0

[temperature]
10 interpolation method: elevation profile fitted to the stations at every step
$stations//temperature.dat
0 4000 100 0 10 inversions L and U (m), tolerance (m), overlap, cluster range (m): one line through the stations
temperature
0 write code
1 scaling factor
temperature.stat 0
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
-60 lower limit
-60 value given below the lower limit
50 upper limit
50 value given above the upper limit
0 no scenario

[precipitation]
10 interpolation method: elevation profile fitted to the stations at every step
$stations//precipitation.dat
0 4000 100 0 10 inversions L and U (m), tolerance (m), overlap, cluster range (m): one line through the stations
precipitation
10 write code: sum over the run
1 scaling factor
precipitation.stat 2001
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1000 upper limit
1000 value given above the upper limit
0 no scenario
