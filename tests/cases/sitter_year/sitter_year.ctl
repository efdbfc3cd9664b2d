# One year of the Sitter example as the example runs it: daily temperature and precipitation from
# eight stations, the radiation correction by slope, aspect and terrain shadow, potential
# evapotranspiration, snow, interception and soil water on one loam soil, the surface routing and
# the routing to the outlet, compared with the observed discharge.
$set $input = input/
[output_interval]
1000 message interval (h): no progress lines, which come at the steps whose hour (24 here) is a multiple of it; the run's line per month comes anyway
0 station warnings
1 discharge unit of the routing: m3/s
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = out/

[output_list]
0

[coordinates]
47.29 latitude (degrees north)
9.41 longitude (degrees east)
15 reference meridian (degrees east)
0 time shift (h)

[meteo_data_count]
3

[meteo_names]
temperature
precipitation
sunshine_duration

[model_time]
24 start hour
1 start day
1 start month
1990 start year
24 end hour
31 end day
12 end month
1990 end year

[zone_grid]
$input//subbasins.asc

[elevation_model]
$input//dem.asc

[standard_grids]
11
$input//subbasins.asc zonegrid_soilmodel fillcode = 0 writecode = 0
$input//slope_angle.asc slope_angle fillcode = 0 writecode = 0
$input//slope_aspect.asc slope_aspect fillcode = 0 writecode = 0
$input//flow_times.asc flow_times fillcode = 0 writecode = 0
none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0
none.asc albedo readcode = 0 defaultValue = 0.23 fillcode = 0 writecode = 0
none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0
$input//river_depth.asc river_depth fillcode = 0 writecode = 0
$input//river_width.asc river_width fillcode = 0 writecode = 0
$input//subbasins.asc river_links fillcode = 0 writecode = 0
none.asc SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0

[landuse_table]
1
1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 280 366; Albedo = 0.23 0.23 0.23 0.23; rsc = 100 70 70 100;
  rs_interception = 20 20 20 20; rs_evaporation = 250 250 250 250; LAI = 1 3.5 3.5 1;
  Z0 = 0.01 0.03 0.03 0.01; VCF = 0.8 1 1 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0;
  IntercepCap = 0.2; }

[soil_table]
1
1 loam { method = MultipleHorizons; layers = 12; thickness = 0.15; ksat = 2.89e-6;
  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; k_recession = 0.2244; }

[irrigation]
0 irrigation switch
1440 time step (min)

[region_transition_distance]
0 transition distance between regions (m)

[radiation_correction]
1 control flag
1440 time step (min)
1 method of correction: slope, aspect and terrain shadow, temperature not corrected
corr_temperature corrected temperature grid (not made by method 1)
0 write code
0 scaling factor of the temperature correction (K)
radiation_correction radiation correction grid
60 write code: yearly means
shadow shadow grid
0 write code
1 computed every step
24 sub-intervals per step: hourly sun positions

[evapotranspiration]
1 control flag
1440 time step (min)
2 method: HAMON (the example has neither humidity nor wind for Penman-Monteith)
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk: coast factor of WENDLING (HAUDE's fh above and fk are not used by HAMON)
etp.asc potential evapotranspiration
20 write code: yearly sums
etp.stat 2001 daily subbasin means
etr.asc real evapotranspiration
20 write code: yearly sums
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
0.25 0.5 0.25 0.0 radiation ratio from sunshine: c0 c1 c2 c3 (not used by HAMON)
0.072 -0.808 1.749 -0.239 sunshine from radiation ratio: CS0 CS1 CS2 CS3 (not used by HAMON)
0.75 0.05 clear-sky transmissivity a b (not used by HAMON)
1000 elevation scale of the temperature amplitude (m; not used by HAMON)
6 6 7 8 9 10 10 10 9 8 7 6 temperature amplitude (K; not used by HAMON)
0.6 0.1 day fraction and annual variability of the amplitude (not used by HAMON)
cloudiness.stat 0

[snow_model]
1 control flag
1440 time step (min)
1 method: temperature index (the data have no wind)
1.0 transzone: half width of the rain/snow transition (K)
1.0 T0R: rain/snow threshold (deg C): all snow at 0, all rain at 2 deg C
0.0 T0: melt threshold (deg C)
0.1 CWH: liquid water held, fraction of the solid storage
0.5 CRFR refreezing coefficient (not used by method 1)
4.521 C0 degree-day factor (mm/(deg C day))
2.0 C1 (not used by method 1)
0.5 C2 (not used by method 1)
0 z0: read by no snow method (another value gets a WARNING)
1.0 RMFMIN (not used by method 1)
2.5 RMFMAX (not used by method 1)
0.5 ALBsnow_min: albedo of old snow
0.9 ALBsnow_max: albedo of fresh snow
rain.asc
0
rain.stat 0
snowfall.asc
20 write code: yearly sums
snowfall.stat 0
snow_days.asc
23 write code: yearly sums, and at the end of the run for a warm start
snow_days.stat 0
snow_age.asc
3 write code: at the end of the run, for a warm start
snow_age.stat 0
albedo.stat 0
snow_outflow.asc
0
snow_outflow.stat 2001 daily subbasin means
snow_melt.asc
0
snow_melt.stat 0
snow_solid.asc
3 write code: at the end of the run, for a warm start
snow_liquid.asc
3 write code: at the end of the run, for a warm start
snow_storage.stat 2001 daily subbasin means
snow_storage.asc
3 write code: at the end of the run, for a warm start
0 cold start: no snow on 1 January 1990

[interception_model]
1 control flag
1440 time step (min)
1 method: after snow, on the snow cover's outflow, evaporating up to the potential transpiration
throughfall.asc throughfall
0
throughfall.stat 0
interception_evap.asc interception evaporation
20 write code: yearly sums
interception_evap.stat 2001 daily subbasin means
interception_storage.asc interception storage
3 write code: at the end of the run, for a warm start
interception_storage.stat 2001 daily subbasin means
0.2 maximum water layer thickness (mm per unit of leaf area index; the land use gives IntercepCap)
0 cold start: empty storages on 1 January 1990

[variable_grids]
0

[precipitation_correction]
0 do_it: 0 leaves precipitation uncorrected
0.5 threshold temperature (degC): above it rain, at or below it snow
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
gwstand.stat 2001 daily subbasin means
gwn.stat 0
sb1.stat 0
sb2.stat 0
root.stat 0
infex.stat 2001 daily subbasin means
pond.stat 0
qd.stat 2001 daily subbasin means
qi.stat 2001 daily subbasin means
qb.stat 2001 daily subbasin means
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
1 2 3 4 5 subbasin codes
20.61 20.61 20.61 20.61 20.61 kelsqd (h)
25.97 25.97 25.97 25.97 25.97 kelsqi (h)
3.325 3.325 3.325 3.325 3.325 drainage density
0.5 0.5 0.5 0.5 0.5 kelsqlat (m)
2.86 2.86 2.86 2.86 2.86 QB-Red.Faktor
0.2 0.2 0.2 0.2 0.2 SnowRunoff_fraction
0 read control: cold start
state.txt

[heat_transfer]
1 control flag
11 method: implicit
0 unused
0 unused
11.5 dTModLowBoundBase: lower-boundary temperature at 0 m a.s.l. (degC)
-0.0055 dTModLapseRate (K/m)
800 dTModCDrySoil: heat capacity of the dry soil (J/(kg K))
1500 dTModRhoDrySoil: density of the dry soil (kg/m3)
2.0 dTModLamDrySoil: conductivity of the soil solids (W/(m K))
1e-10 dTModKmin
0.57 dTModLamWat: conductivity of water (W/(m K))
2.2 dTModLamIce: conductivity of ice (W/(m K))
4187 dTModCWater: heat capacity of water (J/(kg K))
1940 dTModCIce20: heat capacity of ice at -20 degC (J/(kg K))
2090 dTModCIce0: heat capacity of ice at 0 degC (J/(kg K))
334000 dTModLatHeat: latent heat of fusion (J/kg)
1000 dTModRhoWater (kg/m3)
1.22 dTModFactor
0.5 dTModSEForStat
60 dTModShortestStep (s)
1800 dTModLongestStep (s)
0.5 dTModNFactorFreezing: snow and grass insulate the ground in winter
1.0 dTModNFactorThawing
temper.txt
thaw.stat 2001 daily subbasin means of the thaw depth (m)
temper.stk
3 write code: at the end of the run, for a warm start
thaw.asc
0 write code

[routing_model]
1 control flag
1440 time step (min)
1 5000 50 910 qmin qmax (l/s/km2), w-q table intervals, sub-intervals of 95 s: no delay cut by more than 10 %
routed_discharge.stat 2001 daily routed discharge at the subbasin outlets
$input//observed_discharge.txt observed daily discharge at the basin outlet
1 column descriptor: subbasin 1 (the outlet) compared with column 1
1 1
0 fit offset: every day counts
TG 5 (AE= 15.0, AF= 1)
TG 3 (AE= 21.9375, AF= 1)
TG 4 (AE= 13.125, AF= 1)
TG 2 (AE= 26.4375, AF= 1)
OL 5 (kh= 0.041667, kv= 0.208333, Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0249, L= 4328.4, AE= 15.0)
TG 1 (AE= 74.625, AF= 1)
OL 2 (kh= 0.041667, kv= 0.208333, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 26.4375)
OL 3 (kh= 0.041667, kv= 0.208333, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 21.9375)
OL 4 (kh= 0.041667, kv= 0.208333, Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 13.125)
end of the routing descriptions

[SurfaceRoutingModel]
1 control flag
1440 time step (min)
2 method: the terrain's steepest sector
qdsr.stat 0
qisr.stat 0
qbsr.stat 0
qgsr.stat 2001 daily subbasin means of the total runoff handed to the routing
velocity.stk
0 write code
fluxes.stk
0 write code
0.001 maximum iteration error of the wake length (m)
20 maximum iteration steps of the wake length
1e-6 maximum iteration error of the velocity (m/s)
50 maximum iteration steps of the velocity
600 shortest routing sub-step (s)
3600 longest routing sub-step (s)
0.01 flow depth from which crops add friction (m)
1 rill concentration factor
0 read grids
storage.stat 2001 daily subbasin means of the surface water

[substance_transport]
0

[temperature]
10 interpolation method: elevation profile fitted to the stations at every step
$input//temperature.dat
0 3000 100 0 10 inversions L and U (m), tolerance (m), overlap, cluster range (m): one line through the stations above 0 m
temperature
60 write code
1 scaling factor
temperature.stat 2001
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

[sunshine_duration]
1 interpolation method: inverse distance weighting
$input//sunshine_duration.dat
none regression file (not used by inverse distance weighting)
sunshine_duration
0 write code
0.01 scaling factor: percent to fraction
sunshine_duration.stat 0
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1 upper limit
1 value given above the upper limit
0 no scenario

[precipitation]
10 interpolation method: elevation profile fitted to the stations at every step
$input//precipitation.dat
0 3000 100 0 10 inversions L and U (m), tolerance (m), overlap, cluster range (m): one line through the stations above 0 m
precipitation
20 write code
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

[special_output]
1 control flag
1440 time step (min)
numfiles = 1;
{
header = stations; filename = points.txt;
entity { ID = temperature; Symbol = T; Xcoords = 2748625.6, 2745850.6; Ycoords = 1239274.6, 1235299.6; }
entity { ID = precipitation; Symbol = P; Xcoords = 2748625.6, 2745850.6; Ycoords = 1239274.6, 1235299.6; }
}
