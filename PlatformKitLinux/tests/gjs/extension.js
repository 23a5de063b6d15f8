// Stands in for the shell's extensions/extension.js: the base class keeps the metadata it is given.
export class Extension {
    constructor(metadata) {
        this.metadata = metadata;
    }

    get uuid() {
        return this.metadata.uuid;
    }

    get dir() {
        return this.metadata.dir;
    }

    get path() {
        return this.metadata.path;
    }
}
