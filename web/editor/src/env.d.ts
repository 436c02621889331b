declare const __VELMOX_CLOUD_API_ORIGIN__: string;
// Only the members the build was given; the rest keep the production names.
declare const __VELMOX_CLOUD_SERVICE__: Partial<import('./model/cloudService').CloudServiceNames> | undefined;
